/*
 * Lists, creates and uses the MLS groups, which the groups face handles through calls separate
 * from those for other groups. Creating a group and removing a member go through the worker, so
 * they need it as well as the store. Sending instead takes a session and an opened identity from
 * the caller. The invitees come as one comma-separated text that is split here.
 */
#include "app_lib/conversations/mls_groups.h"

#include "app_lib/app_state.h"
#include "app_lib/conversations/group_membership.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"
#include "base/utf8.h"
#include "messenger_app/face/groups.h"
#include "refusal.h"

namespace app_lib {
namespace {

// The entries of the invitee list text, as they stand between its commas.
std::vector<std::string> invitee_entries(std::string_view text) {
  std::vector<std::string> entries;
  // Entries are neither trimmed nor filtered: "a, b," gives "a", " b" and "", and an empty text
  // gives one empty entry.
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    // For the last entry comma is npos, so the length is a huge number; substr cuts it to the end
    // of the text.
    entries.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) return entries;
    start = comma + 1;
  }
}

}  // namespace

base::Result<std::vector<MlsGroupInfo>, std::string> list_mls_groups(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return refusal("locked");
  std::vector<MlsGroupInfo> groups;
  // mls_groups returns plain rows, not a result, so once the store is open this command has no
  // failure to report.
  for (auto& row : backend->face().groups().mls_groups(*backend->db))
    groups.push_back(
        {.gid = std::move(row.gid), .name = std::move(row.name), .is_owner = row.is_owner});
  return groups;
}

base::Result<void, std::string> mls_create_group(AppState& state, std::string_view name,
                                                 std::string_view members) {
  auto backend = state.lock();
  // Checked before the locked test, so a blank name gets its own refusal even while the profile is
  // locked. The name is trimmed for this test alone and passed on as it was typed.
  if (base::trim(name).empty()) return refusal(kGroupNameRequired);
  if (!backend->worker || !backend->db) return refusal("locked");
  auto made = backend->face().groups().create_mls(
      *backend->db, *backend->worker, backend->onion_proxy(), name, invitee_entries(members));
  if (!made) return refuse(made.error());
  return base::ok();
}

base::Result<void, std::string> mls_send(messenger_app::face::Session& core,
                                         messenger_app::face::OpenIdentity& open,
                                         std::string_view gid, std::string_view text) {
  auto sent = core.groups().send_mls(open, gid, text);
  if (!sent) return refuse(sent.error());
  return base::ok();
}

// The mailbox is trimmed, so blanks around a pasted address do not matter; the gid is used as
// given. Whether the removal is allowed is left to remove_mls_member.
base::Result<void, std::string> mls_remove_member(AppState& state, std::string_view gid,
                                                  std::string_view member_mailbox) {
  auto backend = state.lock();
  if (!backend->worker || !backend->db) return refusal("locked");
  auto removed = backend->face().groups().remove_mls_member(
      *backend->db, *backend->worker, backend->onion_proxy(), gid, base::trim(member_mailbox));
  if (!removed) return refuse(removed.error());
  return base::ok();
}

}  // namespace app_lib
