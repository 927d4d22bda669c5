// The members a group has removed. Every device keeps them, so that the interface does not
// offer them again for adding; the owner's controlling device also sends each one the snapshot
// that dropped it (the remaining members' snapshot of that moment, never a later one), so that
// a removed member learns of it, and notes who has it. Free functions on a borrowed profile database, on its thread.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups::removal {

namespace keys {
std::string former_members(std::string_view group_id);  // "group_former:"
}  // namespace keys

// The record; empty when absent or unreadable, Store when the read fails.
messaging::Result<FormerMembers> former_members(messenger_store::EncryptedDb& db,
                                                std::string_view group_id);

// After a snapshot moved the group from `previous` to `current` rows: every member id that
// left, but the own row, is recorded as former and untold; one that came back is dropped. Runs
// inside the caller's transaction.
messaging::Result<void> note_departures(messenger_store::EncryptedDb& db, std::string_view group_id,
                                        std::span<const Member> previous,
                                        std::span<const Member> current,
                                        std::string_view own_mailbox);

// A former member its removal has not reached, and the snapshot that removed it.
struct UntoldFormer {
  Member member;
  GroupCtrl removal;
};

// The former members whose removal is still owed and who are not members of `snapshot` again,
// each with the snapshot that removed it. One that no snapshot has been sent to since it left
// is owed `snapshot`, the first one sent without it, which is recorded as its removal; a later
// snapshot never replaces it, so a removed member is never sent who joined after it.
messaging::Result<std::vector<UntoldFormer>> untold_former(messenger_store::EncryptedDb& db,
                                                           const GroupCtrl& snapshot);

// The snapshot reached these former members' mailboxes.
messaging::Result<void> note_told(messenger_store::EncryptedDb& db, std::string_view group_id,
                                  const std::set<std::string>& mailboxes);

}  // namespace messenger_app::groups::removal
