// Applying owner snapshots on a member device: the checks an arriving "\0TGRPK2\0" snapshot
// must pass (roster form, owner, the controlling device behind the delivering channel, the
// pinned controller, the signature), and the rule that turns a snapshot into group rows,
// owner pins, the epoch and a fresh own sender chain. A snapshot newer than what is held here
// that lists this profile in a group without a row, or lists it again in a group it left or was
// removed from (its group row and history stay meanwhile), becomes a pending invite, which
// accepting applies; one from the group's controlling device that no longer lists it withdraws
// the invite. Free functions on a borrowed profile database, on its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups {

inline constexpr std::string_view kSnapshotLacksAuthorKeys =
    "Снимок v2 не содержит удостоверенные ключи всех участников";
inline constexpr std::string_view kControllerMismatch =
    "Управляющее устройство владельца не совпало";
inline constexpr std::string_view kSnapshotFromAnotherChannel =
    "Снимок подписан каналом другого участника";
// An accepted invite whose snapshot this device would not apply: its owner or the contact that
// delivered it disagrees with what the device knows of the group, or it is not newer.
inline constexpr std::string_view kInviteDoesNotApply =
    "Приглашение не принято: оно расходится с тем, что это устройство уже знает о группе и её "
    "владельце. Приглашение осталось в списке, его можно отклонить";

namespace keys {
std::string owner(std::string_view group_id);          // "group_owner:"
std::string owner_contact(std::string_view group_id);  // "group_owner_contact:"
}  // namespace keys

// AwaitsSignerKey: no key the delivering contact is known by signed it. An owner met at its
// request mailbox signs with its primary identity, which the receiver learns from the binding
// that comes with the owner's group keys, a letter that may be read after this one.
enum class SnapshotOutcome : uint8_t {
  InviteRecorded = 0,
  Applied = 1,
  Unchanged = 2,
  AwaitsSignerKey = 3,
};

// The snapshot as the group's new state, with the contact whose channel delivered it.
struct SnapshotState {
  std::string_view group_id;
  std::string_view name;
  std::string_view owner_id;
  std::span<const Member> members;
  uint64_t epoch = 0;
};

// Crypto for a payload that is not a well-formed snapshot signed by the controlling device
// that delivered it (AwaitsSignerKey, nothing written, while that device is none of the keys
// the delivering contact is known by); GroupProtocol with one of the three texts above; Store.
// Everything from the first write on runs in one immediate transaction; nothing is written before
// it.
messaging::Result<SnapshotOutcome> handle_group_snapshot(messenger_store::EncryptedDb& db,
                                                         base::ByteView payload,
                                                         std::string_view own_mailbox,
                                                         std::string_view sender);

// Applies the state when its epoch is above the stored one, the group was not left, it names
// an owner and the owner and delivering contact agree with the pins; false (nothing written)
// otherwise. Replaces the rows, drops the chains of removed rows, makes a new own chain, writes
// the epoch and carries a queued removal proposal over. Runs inside the caller's transaction.
messaging::Result<bool> apply_group_control_local_inner(messenger_store::EncryptedDb& db,
                                                        const SnapshotState& state,
                                                        std::string_view own_mailbox,
                                                        std::string_view sender);
// The same in an immediate transaction of its own.
messaging::Result<bool> apply_group_control_local(messenger_store::EncryptedDb& db,
                                                  const SnapshotState& state,
                                                  std::string_view own_mailbox,
                                                  std::string_view sender);

// Accepts the group's pending invite: in one immediate transaction the left mark is cleared,
// the invite's snapshot applied and the invite removed. Nothing, and nothing written, when no
// invite is pending; GroupProtocol kInviteDoesNotApply, nothing written and the invite still
// pending, when its snapshot does not apply.
messaging::Result<std::optional<PendingGroupInvite>> accept_group_invite_local(
    messenger_store::EncryptedDb& db, std::string_view group_id, std::string_view own_mailbox);

namespace removal {
// Rebases a queued removal proposal onto a snapshot that left the rows as they were, or drops
// it when the rows changed, its target is gone or this device is no longer an admin. Runs
// inside the caller's transaction.
messaging::Result<void> carry_pending_removal(messenger_store::EncryptedDb& db,
                                              std::string_view group_id,
                                              std::span<const Member> previous,
                                              std::span<const Member> current, uint64_t epoch,
                                              std::string_view own_mailbox);
}  // namespace removal

}  // namespace messenger_app::groups
