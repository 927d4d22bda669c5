// The group states a desktop test starts a profile's store from, written as the core writes
// them: invites offered to the profile, a roster change gone out, the channels and MLS groups
// it holds; and the group state a test reads back (the declined epoch, the pinned relay). Free
// functions over a real store; one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/identity_public_key.h"

namespace messenger_app::face::testing {

struct SeedMember {
  std::string member_id;
  std::string mailbox;
  std::string role;  // "owner", "admin" or "member"
};

// An invite to a group as an owner's snapshot offers it.
struct SeedInvite {
  std::string group_id;
  std::string name;
  std::string owner_id;
  uint64_t epoch = 0;
  std::string sender;
  std::vector<SeedMember> members;
};

// The profile's unanswered invites, in place of those it had.
messaging::Result<void> store_group_invites(Profile& profile, std::span<const SeedInvite> invites);
// One invite recorded as an arriving snapshot records it, inside the caller's transaction:
// false when the core does not take it (an epoch it has seen or declined).
messaging::Result<bool> record_group_invite(Profile& profile, const SeedInvite& invite);
// The epoch up to which the profile declined the group's invites; 0 when it declined none.
uint64_t declined_epoch(Profile& profile, std::string_view group_id);

// The group's current roster vouching for `key` under `mailbox`, as its last snapshot does.
messaging::Result<void> vouch_member_key(Profile& profile, std::string_view group_id,
                                         std::string_view mailbox,
                                         const messenger_crypto::IdentityPublicKey& key);

// The owner's pending roster change went out to every member.
messaging::Result<void> roster_change_sent(Profile& profile, std::string_view group_id);
// The relay descriptor the profile pinned for the group, as stored; empty when none.
std::string group_relay_pin(Profile& profile, std::string_view group_id);

// A channel's record, this profile its owner or a subscriber; and the list of the channels'
// ids as the text `index_json` (which need not parse).
void store_channel(Profile& profile, std::string_view channel_id, std::string_view name,
                   int64_t created_at, bool is_owner);
void store_channel_index(Profile& profile, std::string_view index_json);
// An MLS group's description under its id `gid`, and the list of the groups' hex ids as the
// text `index_json`.
void store_mls_group(Profile& profile, base::ByteView gid, std::string_view name, bool is_owner);
void store_mls_index(Profile& profile, std::string_view index_json);

}  // namespace messenger_app::face::testing
