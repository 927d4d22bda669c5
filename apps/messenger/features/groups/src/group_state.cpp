/*
 * Reads and writes the small per-group records of the key-value store: epochs, the left mark, the
 * controller key and one outgoing control. `MemberContacts` maps mailboxes to the contacts that
 * hold them, and `v2::own_identity` loads the primary device identity that the controller checks
 * compare against. In `removal`, `queue` fills a group's single outbox slot, `pending` reads it
 * and `clear` empties it. The key builders in `keys` are shared, so changing a prefix there cuts
 * the code off from values already stored.
 */
#include "messenger_app/groups/group_state.h"

#include <chrono>

#include "base/canonical.h"
#include "base/utf8.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_store/chat_ids.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/group_keys.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::groups {

namespace {

using messaging::MessagingError;
using messenger_store::EncryptedDb;

// The left record is overwritten with "0" on clearing, not deleted. `has_left_group` takes
// anything other than "1", a missing value included, as not left.
constexpr std::string_view kLeftMark = "1";
constexpr std::string_view kNotLeft = "0";

std::string prefixed(std::string_view prefix, std::string_view id) {
  std::string key(prefix);
  key += id;
  return key;
}

// An 8-byte big-endian value, or 0 for any other length.
uint64_t be64_or_zero(const std::optional<base::Bytes>& value) {
  if (!value || value->size() != 8) return 0;
  return base::load_be64(value->data());
}

}  // namespace

namespace keys {
std::string epoch(std::string_view group_id) { return prefixed("group_epoch:", group_id); }
std::string controller(std::string_view group_id) {
  return prefixed("group_controller:", group_id);
}
std::string control_outbox(std::string_view group_id) {
  return prefixed("group_control_outbox:", group_id);
}
std::string left(std::string_view group_id) { return prefixed("group_left:", group_id); }
std::string declined(std::string_view group_id) { return prefixed("group_declined:", group_id); }
std::string withdrawn(std::string_view group_id) {
  return prefixed("group_invite_withdrawn:", group_id);
}
std::string contact_mailbox(std::string_view contact_id) {
  return prefixed(messenger_store::kContactMailboxPrefix, contact_id);
}
std::string rekey_pending(std::string_view group_id) {
  return prefixed("group_rekey_pending:", group_id);
}
}  // namespace keys

std::string group_chat_id(std::string_view group_id) {
  return messenger_store::chat_id_of(messenger_store::ChatKind::Group, group_id);
}
std::string group_author_key(std::string_view message_id) {
  return prefixed(messenger_store::kGroupAuthorPrefix, message_id);
}
std::string group_author_key_mark(std::string_view message_id) {
  return prefixed(messenger_store::kGroupAuthorKeyPrefix, message_id);
}

// An unknown group is not an error: its id serves as the name and the owner is empty.
messaging::Result<GroupMeta> group_meta(EncryptedDb& db, std::string_view group_id) {
  auto groups = TRY(messenger_store::list_groups(db));
  for (auto& group : groups) {
    if (group.group_id == group_id)
      return GroupMeta{std::move(group.name), std::move(group.owner_id)};
  }
  return GroupMeta{std::string(group_id), {}};
}

// Writes the fixed 8 bytes that `be64_or_zero` insists on: epoch 258 becomes 00 00 00 00 00 00 01
// 02.
base::Bytes epoch_value(uint64_t epoch) {
  base::Bytes out(8);
  base::store_be64(out.data(), epoch);
  return out;
}

// Returns 0 when nothing was declined, so 0 cannot be told apart from a stored epoch 0.
// `withdrawn_epoch` works the same way.
uint64_t declined_epoch(EncryptedDb& db, std::string_view group_id) {
  return be64_or_zero(messenger_store::get_blob(db, keys::declined(group_id)));
}

uint64_t withdrawn_epoch(EncryptedDb& db, std::string_view group_id) {
  return be64_or_zero(messenger_store::get_blob(db, keys::withdrawn(group_id)));
}

bool has_left_group(EncryptedDb& db, std::string_view group_id) {
  auto value = messenger_store::get_blob(db, keys::left(group_id));
  return value && base::as_text(*value) == kLeftMark;
}

void clear_left_group(EncryptedDb& db, std::string_view group_id) {
  (void)messenger_store::put_blob(db, keys::left(group_id), base::as_bytes(kNotLeft));
}

// Builds the whole contact map for a single lookup. To resolve several members, build one
// `MemberContacts` and call `of` on it.
std::string member_contact(EncryptedDb& db, std::string_view member_id,
                           std::string_view member_mailbox) {
  return MemberContacts(db).of(member_id, member_mailbox);
}

// Reads the contacts once, so later changes to them do not show. If the listing fails the map
// stays empty: `of` then returns the member id and `holder` returns nothing.
MemberContacts::MemberContacts(EncryptedDb& db) {
  auto contacts = messenger_store::list_crypto_contacts(db);
  if (!contacts) return;
  for (const auto& contact : *contacts) {
    if (contact.trust_state == "PendingInbound") {
      auto allowed = messenger_store::crypto_session_send_allowed(db, contact.contact_id,
                                                                  messaging::kPrimarySlot);
      // A pending inbound contact is left out only on a clear "not allowed"; when the check gives
      // no answer, the contact stays in.
      if (allowed && !*allowed) continue;
    }
    auto mailbox = messenger_store::get_blob(db, keys::contact_mailbox(contact.contact_id));
    if (!mailbox || !base::valid_utf8(base::as_text(*mailbox))) continue;
    // When two contacts share a mailbox, the first in list order keeps it. The stored text is
    // trimmed here but lookups are not, so " mb1 " in the store is found as "mb1" only.
    by_mailbox_.try_emplace(std::string(base::trim(base::as_text(*mailbox))), contact.contact_id);
  }
}

// Falls back to the member id when no contact holds the mailbox; `holder` reports that case as
// nullopt instead.
std::string MemberContacts::of(std::string_view member_id, std::string_view member_mailbox) const {
  auto found = by_mailbox_.find(member_mailbox);
  return found != by_mailbox_.end() ? found->second : std::string(member_id);
}

std::optional<std::string> MemberContacts::holder(std::string_view mailbox) const {
  auto found = by_mailbox_.find(mailbox);
  if (found == by_mailbox_.end()) return std::nullopt;
  return found->second;
}

messaging::Result<void> leave_group_local(EncryptedDb& db, std::string_view group_id,
                                          std::string_view own_mailbox) {
  // Written first, and the one step whose failure is returned to the caller.
  TRY(messenger_store::put_blob(db, keys::left(group_id), base::as_bytes(kLeftMark)));
  // What follows is clean-up: the left mark alone already keeps later snapshots out.
  if (auto members = messenger_store::list_group_members(db, group_id)) {
    for (const auto& member : *members) {
      // Removal takes a member id, so the own row is looked up by its mailbox. The first match
      // ends the loop.
      if (member.member_mailbox != own_mailbox) continue;
      (void)messenger_store::remove_group_member(db, group_id, member.member_id);
      break;
    }
  }
  (void)messenger_store::delete_group_sender_chain(db, group_id, own_mailbox);
  return base::ok();
}

uint64_t now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would turn into a huge number in the unsigned cast, so it gives 0.
  if (since_epoch.count() < 0) return 0;
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

namespace v2 {

// A missing row and a blob that does not decode both end in Crypto; a failed read keeps its own
// error.
messaging::Result<messenger_crypto::DeviceIdentity> own_identity(EncryptedDb& db) {
  auto row = TRY(messenger_store::get_crypto_identity(db, messaging::kPrimarySlot));
  if (!row) return base::fail(MessagingError::Kind::Crypto);
  auto device = messenger_crypto::DeviceIdentity::deserialize(row->private_blob.view());
  if (!device) return base::fail(MessagingError::Kind::Crypto);
  return std::move(device).value();
}

}  // namespace v2

namespace removal {

// Missing or wrongly sized values read as epoch 0, but a failed read is returned as an error.
messaging::Result<uint64_t> epoch(EncryptedDb& db, std::string_view group_id) {
  return be64_or_zero(TRY(messenger_store::read_blob(db, keys::epoch(group_id))));
}

// With no readable controller on record, the answer is this device's own key, so the device counts
// as controller of such a group. The own identity is loaded either way, and the call fails without
// it.
messaging::Result<std::string> controller(EncryptedDb& db, std::string_view group_id) {
  auto stored = TRY(messenger_store::read_blob(db, keys::controller(group_id)));
  auto device = TRY(v2::own_identity(db));
  if (stored && base::valid_utf8(base::as_text(*stored)))
    return std::string(base::as_text(*stored));
  return device.public_key().ed25519_b64;
}

messaging::Result<void> require_controller(EncryptedDb& db, std::string_view group_id) {
  std::string own_key = TRY(v2::own_identity(db)).public_key().ed25519_b64;
  // This check has to come before the write below, which would otherwise put the own key over
  // another device's.
  if (TRY(controller(db, group_id)) != own_key)
    return base::fail(MessagingError::group_protocol(kNotControllerRevision));
  // Turns the fallback of `controller` into a stored record; for a controller already on record it
  // writes the same key again.
  TRY(messenger_store::put_blob(db, keys::controller(group_id), base::as_bytes(own_key)));
  return base::ok();
}

// There is one slot per group, so a newly queued control replaces the one still waiting.
messaging::Result<void> queue(EncryptedDb& db, const GroupCtrl& control) {
  TRY(messenger_store::put_blob(db, keys::control_outbox(control.group_id),
                                base::as_bytes(wire_json::to_json(control))));
  return base::ok();
}

messaging::Result<std::optional<GroupCtrl>> pending(EncryptedDb& db, std::string_view group_id) {
  auto stored = TRY(messenger_store::read_blob(db, keys::control_outbox(group_id)));
  if (!stored || stored->empty()) return std::optional<GroupCtrl>();
  auto control = read_record<GroupCtrl>(*stored);
  // A control that is there but does not parse is an error, so it is not mistaken for an empty
  // outbox.
  if (!control) return base::fail(MessagingError::Kind::Store);
  return control;
}

// Leaves an empty value behind, which `pending` reads as nothing waiting.
messaging::Result<void> clear(EncryptedDb& db, std::string_view group_id) {
  TRY(messenger_store::put_blob(db, keys::control_outbox(group_id), {}));
  return base::ok();
}

}  // namespace removal

}  // namespace messenger_app::groups
