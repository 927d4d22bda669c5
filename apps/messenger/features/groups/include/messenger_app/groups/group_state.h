// Group state in the profile database beside the store's group tables: the key-value entries
// of a group (epoch, controlling device, control outbox, left, declined and withdrawn marks,
// author entries), the small reads and writes the rest of the group code shares, and this device's
// own identity. Every entry is only ever overwritten, never deleted: an epoch is exactly 8
// bytes big-endian (any other length reads as 0) and a flag is set only by the single byte
// "1". Free functions on a borrowed profile database; the database's thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups {

inline constexpr std::string_view kNotControllerRevision =
    "Ревизии группы выпускает управляющее устройство владельца";

// Keys of the entries, each the prefix followed by the id as it is.
namespace keys {
std::string epoch(std::string_view group_id);              // "group_epoch:"
std::string controller(std::string_view group_id);         // "group_controller:"
std::string control_outbox(std::string_view group_id);     // "group_control_outbox:"
std::string left(std::string_view group_id);               // "group_left:"
std::string declined(std::string_view group_id);           // "group_declined:"
std::string withdrawn(std::string_view group_id);          // "group_invite_withdrawn:"
std::string contact_mailbox(std::string_view contact_id);  // "mb:", the contact code's entry
std::string rekey_pending(std::string_view group_id);      // "group_rekey_pending:"
}  // namespace keys

// "group:{group_id}", the chat of the group's messages.
std::string group_chat_id(std::string_view group_id);
// "gauthor:{message_id}": the author mailbox of a received group message.
std::string group_author_key(std::string_view message_id);
// "gauthor_key:{message_id}": the signing key of a message its author's contact did not vouch
// for.
std::string group_author_key_mark(std::string_view message_id);

struct GroupMeta {
  std::string name;
  std::string owner_id;
  bool operator==(const GroupMeta&) const = default;
};
// The group row's name and owner; a group without a row gives its id as the name and no
// owner, so that controls can still be built for it. Store when the listing fails.
messaging::Result<GroupMeta> group_meta(messenger_store::EncryptedDb& db,
                                        std::string_view group_id);

// An epoch as the entries hold it: 8 bytes big-endian.
base::Bytes epoch_value(uint64_t epoch);
// The highest epoch of a declined invite; 0 when absent, not 8 bytes or unreadable.
uint64_t declined_epoch(messenger_store::EncryptedDb& db, std::string_view group_id);
// The highest epoch of an owner snapshot that no longer listed this profile, read as
// declined_epoch is.
uint64_t withdrawn_epoch(messenger_store::EncryptedDb& db, std::string_view group_id);
// True only when the left mark is exactly "1".
bool has_left_group(messenger_store::EncryptedDb& db, std::string_view group_id);
// Writes "0" to the left mark; a failure is ignored.
void clear_left_group(messenger_store::EncryptedDb& db, std::string_view group_id);

// The first contact, oldest first, whose "mb:" entry trimmed equals `member_mailbox`,
// skipping contacts still pending inbound whose primary session may not send; else
// `member_id`. Never fails: unreadable entries match nothing.
std::string member_contact(messenger_store::EncryptedDb& db, std::string_view member_id,
                           std::string_view member_mailbox);

// member_contact for a run over many member rows: the contacts and their "mb:" entries are
// read once, not once for every row. A snapshot: contacts written afterwards are not seen.
class MemberContacts {
 public:
  explicit MemberContacts(messenger_store::EncryptedDb& db);
  std::string of(std::string_view member_id, std::string_view member_mailbox) const;
  // The contact whose recorded mailbox `mailbox` is; nothing when none is.
  std::optional<std::string> holder(std::string_view mailbox) const;

 private:
  std::map<std::string, std::string, std::less<>> by_mailbox_;  // the first contact of each
};

// Leaves the group on this profile: sets the left mark (Store when that write fails), then
// removes the own member row and the own sender chain, ignoring their failures. The group
// row, the other members and every other entry stay.
messaging::Result<void> leave_group_local(messenger_store::EncryptedDb& db,
                                          std::string_view group_id, std::string_view own_mailbox);

// Unix time in milliseconds; 0 before 1970.
uint64_t now_ms();

namespace v2 {
// This device's identity, the "primary" Olm account: Store when the read fails, Crypto when
// there is none or its pickle does not restore.
messaging::Result<messenger_crypto::DeviceIdentity> own_identity(messenger_store::EncryptedDb& db);
}  // namespace v2

namespace removal {

// The group's roster epoch: 0 when absent or not 8 bytes; Store when the read fails.
messaging::Result<uint64_t> epoch(messenger_store::EncryptedDb& db, std::string_view group_id);
// The Ed25519 key text of the group's controlling device: the pinned one, else this device's.
// Fails as own_identity does even when a controller is pinned.
messaging::Result<std::string> controller(messenger_store::EncryptedDb& db,
                                          std::string_view group_id);
// Pins this device as the controlling device unless another one is pinned (GroupProtocol
// kNotControllerRevision). Runs inside the caller's transaction.
messaging::Result<void> require_controller(messenger_store::EncryptedDb& db,
                                           std::string_view group_id);

// The control outbox holds at most one control per group. `queue` replaces what waits,
// `pending` reads it (Store for a value that is not a control), `clear` empties it.
messaging::Result<void> queue(messenger_store::EncryptedDb& db, const GroupCtrl& control);
messaging::Result<std::optional<GroupCtrl>> pending(messenger_store::EncryptedDb& db,
                                                    std::string_view group_id);
messaging::Result<void> clear(messenger_store::EncryptedDb& db, std::string_view group_id);

}  // namespace removal

}  // namespace messenger_app::groups
