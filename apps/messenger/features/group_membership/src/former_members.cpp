/*
 * Remembers, in one JSON record per group, who has dropped out of the roster and which of them
 * have not been told yet. note_departures compares the rows before and after a change,
 * untold_former pairs the untold ones with the snapshot that shows them gone, and note_told takes
 * off those a send has reached. The three load the whole record, change it in memory and write it
 * back only when something changed.
 */
#include "messenger_app/group_membership/former_members.h"

#include <algorithm>

#include "messenger_store/kv.h"

namespace messenger_app::groups::removal {

namespace {

using messenger_store::EncryptedDb;

bool has_id(std::span<const Member> rows, std::string_view member_id) {
  return std::any_of(rows.begin(), rows.end(),
                     [&](const Member& m) { return m.member_id == member_id; });
}

messaging::Result<void> save(EncryptedDb& db, std::string_view group_id,
                             const FormerMembers& former) {
  const std::string json = wire_json::to_json(former);
  TRY(messenger_store::put_blob(db, keys::former_members(group_id), base::as_bytes(json)));
  return base::ok();
}

}  // namespace

namespace keys {
std::string former_members(std::string_view group_id) {
  return "group_former:" + std::string(group_id);
}
}  // namespace keys

messaging::Result<FormerMembers> former_members(EncryptedDb& db, std::string_view group_id) {
  auto stored = TRY(messenger_store::read_blob(db, keys::former_members(group_id)));
  // An absent, empty or unparsable record reads as no former members, so only a failed store read
  // is an error here.
  if (!stored || stored->empty()) return FormerMembers{};
  return read_record<FormerMembers>(*stored).value_or(FormerMembers{});
}

messaging::Result<void> note_departures(EncryptedDb& db, std::string_view group_id,
                                        std::span<const Member> previous,
                                        std::span<const Member> current,
                                        std::string_view own_mailbox) {
  FormerMembers former = TRY(former_members(db, group_id));
  const FormerMembers before = former;
  // A member is recognised as back by id, but the marks are erased under the mailbox recorded at
  // departure, since the new row may carry another one.
  std::erase_if(former.members, [&](const Member& m) {
    if (!has_id(current, m.member_id)) return false;
    former.untold.erase(m.member_mailbox);
    former.removals.erase(m.member_mailbox);
    return true;
  });
  for (const Member& row : previous) {
    if (row.member_mailbox == own_mailbox || has_id(current, row.member_id)) continue;
    if (!has_id(former.members, row.member_id)) former.members.push_back(row);
    former.untold.insert(row.member_mailbox);
    // A removal kept from an earlier departure must go, or untold_former would hand out that old
    // snapshot for this one.
    former.removals.erase(row.member_mailbox);
  }
  if (former == before) return base::ok();
  return save(db, group_id, former);
}

messaging::Result<std::vector<UntoldFormer>> untold_former(EncryptedDb& db,
                                                           const GroupCtrl& snapshot) {
  FormerMembers former = TRY(former_members(db, snapshot.group_id));
  const size_t recorded = former.removals.size();
  std::vector<UntoldFormer> untold;
  for (const Member& m : former.members) {
    if (!former.untold.contains(m.member_mailbox)) continue;
    const bool member_again =
        std::any_of(snapshot.members.begin(), snapshot.members.end(), [&](const Member& c) {
          return c.member_id == m.member_id || c.member_mailbox == m.member_mailbox;
        });
    if (member_again) continue;
    // The first snapshot without the member stays theirs: if epoch 8 removed them and epoch 9 is
    // sent while they are still untold, try_emplace keeps 8.
    const GroupCtrl& removal = former.removals.try_emplace(m.member_mailbox, snapshot).first->second;
    untold.push_back({m, removal});
  }
  // Entries are only added in the loop, so an unchanged size means there is nothing to save.
  if (former.removals.size() != recorded) TRY(save(db, snapshot.group_id, former));
  return untold;
}

messaging::Result<void> note_told(EncryptedDb& db, std::string_view group_id,
                                  const std::set<std::string>& mailboxes) {
  if (mailboxes.empty()) return base::ok();
  FormerMembers former = TRY(former_members(db, group_id));
  const size_t before = former.untold.size();
  for (const auto& mailbox : mailboxes) {
    former.untold.erase(mailbox);
    former.removals.erase(mailbox);
  }
  // Removals are recorded only for untold mailboxes, so the size of untold alone shows whether
  // anything was erased.
  if (former.untold.size() == before) return base::ok();
  return save(db, group_id, former);
}

}  // namespace messenger_app::groups::removal
