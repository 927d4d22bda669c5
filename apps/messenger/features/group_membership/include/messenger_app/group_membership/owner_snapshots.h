// The owner side of a group's membership: edits (a member added, a role set, a rename), each
// written together with a new signed owner snapshot of the next epoch in the group's control
// outbox, on the owner's controlling device only; the snapshots owed to members that a send did
// not reach; and the rebuilding of a roster whose member keys changed. Free functions on a
// borrowed profile database, on its thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups::removal {

inline constexpr std::string_view kOnlyOwnerEdits =
    "Состав и название изменяет управляющее устройство владельца";
inline constexpr std::string_view kChangeStillPending =
    "Предыдущее изменение состава ещё ожидает рассылки";
inline constexpr std::string_view kInvalidNewMember = "Недопустимый или уже добавленный участник";
inline constexpr std::string_view kInvalidRoleChange = "Недопустимая смена роли участника";
inline constexpr std::string_view kNameRequired = "Укажите название группы";
inline constexpr std::string_view kOnlyOwnerSnapshots = "Снимок состава выпускает только владелец";
inline constexpr std::string_view kOwnerCouldNotApply = "Владелец не смог применить снимок";

namespace keys {
std::string snapshot_owed(std::string_view group_id);  // "group_snapshot_owed:"
std::string roster_stale(std::string_view group_id);   // "group_roster_stale:"
// The value under roster_stale while the roster is marked stale.
inline constexpr std::string_view kStaleMark = "1";
}  // namespace keys

struct AddMember {
  std::string_view member_id;
  std::string_view mailbox;
};
struct SetRole {
  std::string_view member_id;
  std::string_view role;
};
struct Rename {
  std::string_view name;
};
using GroupEdit = std::variant<AddMember, SetRole, Rename>;

// One edit and its snapshot in one immediate transaction; every refusal (the texts above and
// require_controller's) and failure leaves the store as it was.
messaging::Result<void> edit_group(messenger_store::EncryptedDb& db, std::string_view group_id,
                                   std::string_view own_mailbox, const GroupEdit& edit);

// A new own chain, the next epoch, the members' author keys authorized and a signed snapshot
// queued. Store for an epoch that cannot advance. Runs inside the caller's transaction.
messaging::Result<void> prepare_owner_snapshot_inner(messenger_store::EncryptedDb& db,
                                                     std::string_view group_id,
                                                     std::string_view own_mailbox);
// The same in a transaction of its own; nothing while a control waits in the outbox.
messaging::Result<void> prepare_owner_snapshot(messenger_store::EncryptedDb& db,
                                               std::string_view group_id,
                                               std::string_view own_mailbox);

// Commits a complete member list built from the current epoch as the next owner snapshot:
// applied here, authorized, signed and queued. Runs inside the caller's transaction.
messaging::Result<void> commit_owner(messenger_store::EncryptedDb& db, GroupCtrl control,
                                     std::string_view own_mailbox);

// Records the mailboxes a sent snapshot did not reach; an empty set clears the record.
messaging::Result<void> note_owed(messenger_store::EncryptedDb& db, const GroupCtrl& snapshot,
                                  std::set<std::string> mailboxes);

// Queues the owed snapshot again while it is of the current epoch and an owed member's send
// gate has opened. True when queued; a stale, foreign or unreadable record is cleared.
messaging::Result<bool> requeue_owed(messenger_store::EncryptedDb& db, std::string_view group_id,
                                     std::string_view own_mailbox);

// On a stale roster: the owner's controlling device prepares a snapshot with the members'
// current keys, every other device only clears the mark. True when a snapshot was prepared;
// the mark stays while a control waits or the snapshot could not be made.
messaging::Result<bool> refresh_roster(messenger_store::EncryptedDb& db, std::string_view group_id,
                                       std::string_view own_mailbox);

}  // namespace messenger_app::groups::removal
