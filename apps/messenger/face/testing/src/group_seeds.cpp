/*
 * Puts groups, invites, channels and MLS groups into a profile's store as a test needs them, and
 * reads back a few group values. Invites and roster changes go through the groups code and return
 * its result. Channels and MLS groups are written as raw records by put, which fails the running
 * test instead of returning an error. A record and its index are separate writes, so a test that
 * needs both calls both.
 */
#include "messenger_app/face/testing/group_seeds.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/channels/channel_record.h"
#include "messenger_app/group_membership/pending_invites.h"
#include "messenger_app/groups/group_relay_slot.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/mls/group_meta.h"
#include "messenger_store/group_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::face::testing {
namespace {

// Copies the invite with its members in the given order; no check is made, so a test can seed
// duplicates or an empty member list.
groups::PendingGroupInvite pending_of(const SeedInvite& invite) {
  groups::PendingGroupInvite pending{.group_id = invite.group_id,
                                     .name = invite.name,
                                     .owner_id = invite.owner_id,
                                     .epoch = invite.epoch,
                                     .sender = invite.sender};
  for (const auto& member : invite.members)
    pending.members.push_back({member.member_id, member.mailbox, member.role});
  return pending;
}

// ASSERT_TRUE returns from this function alone, which is why it must be void. The test is marked
// failed, but the caller carries on after put.
void put(messenger_store::EncryptedDb& db, std::string_view key, std::string_view value) {
  auto stored = messenger_store::put_blob(db, key, base::as_bytes(value));
  ASSERT_TRUE(stored) << key << ": " << messenger_store::display(stored.error());
}

}  // namespace

// The whole span is handed over in one save, and an empty span hands over an empty list.
messaging::Result<void> store_group_invites(Profile& profile, std::span<const SeedInvite> invites) {
  std::vector<groups::PendingGroupInvite> pending;
  for (const auto& invite : invites) pending.push_back(pending_of(invite));
  return groups::save_pending_invites(store_of(profile), pending);
}

messaging::Result<bool> record_group_invite(Profile& profile, const SeedInvite& invite) {
  return groups::record_pending_group_invite(store_of(profile), pending_of(invite));
}

messaging::Result<void> vouch_member_key(Profile& profile, std::string_view group_id,
                                         std::string_view mailbox,
                                         const messenger_crypto::IdentityPublicKey& key) {
  messenger_store::EncryptedDb& db = store_of(profile);
  // The key is authorized under the epoch the group has now, so this comes first; an epoch that
  // can't be read ends the call with nothing authorized.
  const uint64_t epoch = TRY(groups::removal::epoch(db, group_id));
  return groups::v2::authorize_roster(db, group_id, epoch, {{std::string(mailbox), {key}}});
}

uint64_t declined_epoch(Profile& profile, std::string_view group_id) {
  return groups::declined_epoch(store_of(profile), group_id);
}

// Sends nothing: it clears the group's removal state in the store.
messaging::Result<void> roster_change_sent(Profile& profile, std::string_view group_id) {
  return groups::removal::clear(store_of(profile), group_id);
}

std::string group_relay_pin(Profile& profile, std::string_view group_id) {
  return messenger_store::get_text(store_of(profile), groups::group_relay_pin_key(group_id));
}

void store_channel(Profile& profile, std::string_view channel_id, std::string_view name,
                   int64_t created_at, bool is_owner) {
  // The keys are 32-byte fillers, not generated ones, and sign_pub is the byte 1 repeated. The
  // index is left untouched; store_channel_index writes that.
  const channels::ChannelRecord record{.channel_id = std::string(channel_id),
                                       .name = std::string(name),
                                       .sign_pub = base::Bytes(32, 1),
                                       .chan_key = base::SecretBytes(32),
                                       .is_owner = is_owner,
                                       .created_at = created_at};
  put(store_of(profile), channels::meta_key(channel_id), wire_json::to_json(record));
}

// The text is stored unparsed, so a malformed index can be seeded as well.
void store_channel_index(Profile& profile, std::string_view index_json) {
  put(store_of(profile), channels::kIndexKey, index_json);
}

void store_mls_group(Profile& profile, base::ByteView gid, std::string_view name, bool is_owner) {
  const mls::MlsGroupMeta meta{
      .name = std::string(name), .is_owner = is_owner, .gid = base::Bytes(gid.begin(), gid.end())};
  // The key is the prefix followed by the group id in hex: the bytes 0x01 0x23 end it with 0123.
  put(store_of(profile), std::string(messenger_store::kMlsMetaPrefix) + base::to_hex(gid),
      mls::meta_json(meta));
}

void store_mls_index(Profile& profile, std::string_view index_json) {
  put(store_of(profile), mls::kGroupIndexKey, index_json);
}

}  // namespace messenger_app::face::testing
