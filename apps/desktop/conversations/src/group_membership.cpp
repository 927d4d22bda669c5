/*
 * Answers the page's questions about groups and carries out changes to them, working on the store
 * of the unlocked profile. The commands taking AppState lock it themselves and keep it locked to
 * the end, so the role they check and the edit they make see the same store; the functions taking
 * Backend& rely on their caller for that. An owner's edit runs in a fixed order: role from the
 * roster, arguments, store edit, then the request to rekey the group. Removal differs, as the
 * groups face decides whether it takes effect or waits for the owner. Failures come back as text
 * for the page.
 */
#include "app_lib/conversations/group_membership.h"

#include <iostream>

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"
#include "base/utf8.h"
#include "blocking_pool.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/groups.h"
#include "refusal.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;

using Outcome = base::Result<void, std::string>;

// Compared with the role text of the roster rows as it stands, so it has to match the stored word
// exactly.
constexpr std::string_view kOwner = "owner";
constexpr std::string_view kOwnRowName = "Вы";

// Runs an owner's edit of the open store and, once it holds, asks for the rekey. A broken group
// rule reaches the page as its own sentence, which the page shows the person.
Outcome edit_as_owner(Backend& backend, std::string_view group_id, std::string_view own_mailbox,
                      const face::GroupEdit& edit) {
  // The edit has to hold before a rekey is asked for: a refused edit returns here, and no worker
  // job is queued for a roster that did not change.
  if (auto edited = backend.face().groups().edit(*backend.db, group_id, own_mailbox, edit); !edited)
    return refuse(edited.error());
  // The outcome of the rekey request is not part of the answer. Once the edit is stored the
  // command succeeds, even if the job could not be queued.
  group_rekey_now(backend, group_id);
  return base::ok();
}

}  // namespace

// Looks for the row with the caller's own mailbox in the stored roster. An unreadable roster and a
// roster without that row both give an empty string, which never equals kOwner, so the owner-only
// commands refuse in both cases. The store must be open, as it is dereferenced without a check.
std::string my_group_role(Backend& backend, std::string_view group_id,
                          std::string_view own_mailbox) {
  auto members = backend.face().groups().group_roster(*backend.db, group_id);
  if (!members) return {};
  for (const auto& member : *members)
    if (member.mailbox == own_mailbox) return member.role;
  return {};
}

// Hands the rekey to the worker as a job, so success here means queued, not finished. Without a
// store or a worker it returns silently, and a job that could not be queued is written to the
// error log; the caller learns of neither.
void group_rekey_now(Backend& backend, std::string_view group_id) {
  if (!backend.db || !backend.worker) return;
  auto queued =
      backend.face().groups().rekey(*backend.db, *backend.worker, backend.onion_proxy(), group_id);
  if (!queued)
    std::cerr << "[group] задание воркеру НЕ поставлено: " << page_refusal(queued.error()) << "\n";
}

// For callers that already have the backend in hand, such as list_groups, which passes it from the
// blocking pool.
base::Result<std::vector<Group>, std::string> list_groups_local(Backend& backend) {
  if (!backend.db) return refusal("locked");
  face::Groups& groups = backend.face().groups();
  auto rows = groups.group_list(*backend.db);
  if (!rows) return refuse(rows.error());
  std::vector<Group> listed;
  for (auto& row : *rows) {
    // A group this profile has left can still have a row in the list, so it is filtered out here
    // and not shown.
    if (groups.has_left(*backend.db, row.group_id)) continue;
    // Both lookups need row.group_id, so they have to come before the push_back below, which moves
    // the id out of the row.
    const bool pending = groups.removal_pending(*backend.db, row.group_id);
    auto former = groups.former_members(*backend.db, row.group_id);
    listed.push_back({.group_id = std::move(row.group_id),
                      .name = std::move(row.name),
                      .removal_pending = pending,
                      .former_members = std::move(former)});
  }
  return listed;
}

base::Result<std::vector<Group>, std::string> list_groups(const AppHandle& app) {
  return locked_on_blocking_pool(app, [](Backend& backend) { return list_groups_local(backend); });
}

// Builds the roster as the page shows it. The own row gets a fixed name, and the others are named
// through the contacts of this profile.
base::Result<std::vector<GroupMember>, std::string> group_members(AppState& state,
                                                                  std::string_view group_id) {
  auto backend = state.lock();
  if (!backend->db) return refusal("locked");
  const std::string own_mailbox = backend->my_mailbox();
  auto rows = backend->face().groups().group_roster(*backend->db, group_id);
  if (!rows) return refuse(rows.error());
  std::vector<GroupMember> members;
  for (auto& row : *rows) {
    // The test for an empty own mailbox matters: without it, a profile with no mailbox would claim
    // a row whose mailbox is empty too.
    const bool mine = !own_mailbox.empty() && row.mailbox == own_mailbox;
    // A member is named as their contact is, the one that stands for the member's mailbox, else
    // the one whose key the roster vouches for under it (a contact made from a request names no
    // mailbox): the member id is the owner's name for them, which this profile may not know.
    std::optional<std::string> contact;
    if (!mine) {
      contact = backend->face().contacts().contact_for_mailbox(*backend->db, row.mailbox, true);
      if (!contact)
        contact =
            backend->face().groups().member_contact_by_key(*backend->db, group_id, row.mailbox);
    }
    // With no contact found, the member id itself is looked up as a contact id. This reads
    // row.member_id, so it must stay ahead of the moves below.
    auto names = mine ? face::ContactNames{.display_name = std::string(kOwnRowName)}
                      : backend->face().contacts().contact_names(*backend->db,
                                                                 contact.value_or(row.member_id));
    members.push_back({.member_id = std::move(row.member_id),
                       .mailbox = std::move(row.mailbox),
                       .role = std::move(row.role),
                       .is_me = mine,
                       .display_name = std::move(names.display_name),
                       .key_label = std::move(names.key_label)});
  }
  return members;
}

// The role is checked before the arguments, so someone who is not the owner gets the owner refusal
// even for blank fields. The trimmed views point into the caller's strings, which outlive the edit
// made within this call.
Outcome group_add_member(AppState& state, std::string_view group_id, std::string_view member_id,
                         std::string_view mailbox) {
  auto backend = state.lock();
  if (!backend->db) return refusal("locked");
  const std::string own_mailbox = backend->my_mailbox();
  if (my_group_role(*backend, group_id, own_mailbox) != kOwner) return refusal(kOnlyOwnerAdds);
  const std::string_view id = base::trim(member_id);
  const std::string_view address = base::trim(mailbox);
  if (id.empty() || address.empty()) return refusal(kMemberIdAndMailboxRequired);
  return edit_as_owner(*backend, group_id, own_mailbox, face::AddMember{id, address});
}

// Adds a member from the address book: the contact id becomes the member id, and the mailbox is
// looked up in the store instead of being given by the page.
Outcome group_add_contact(AppState& state, std::string_view group_id, std::string_view contact_id) {
  auto backend = state.lock();
  if (!backend->db) return refusal("locked");
  const std::string own_mailbox = backend->my_mailbox();
  if (my_group_role(*backend, group_id, own_mailbox) != kOwner) return refusal(kOnlyOwnerAdds);
  const std::string_view id = base::trim(contact_id);
  if (id.empty()) return refusal(kChooseContact);
  auto& contacts = backend->face().contacts();
  const std::string address =
      contacts.group_mailbox(*backend->db, id, contacts.mailbox_owners(*backend->db, true));
  return edit_as_owner(*backend, group_id, own_mailbox, face::AddMember{id, address});
}

// Has no owner check of its own, unlike the other roster changes, because request_removal takes
// the own mailbox and answers whether the removal must wait for the owner. The text returned on
// success tells the person which of the two happened.
base::Result<std::string, std::string> group_remove_member(AppState& state,
                                                           std::string_view group_id,
                                                           std::string_view member_id) {
  auto backend = state.lock();
  if (!backend->db) return refusal("locked");
  const std::string own_mailbox = backend->my_mailbox();
  auto waits_for_owner =
      backend->face().groups().request_removal(*backend->db, group_id, own_mailbox, member_id);
  // This tests whether the request succeeded. The bool inside is read further down with
  // *waits_for_owner, and mixing the two up would report a pending removal as a failure or the
  // reverse.
  if (!waits_for_owner) return refuse(waits_for_owner.error());
  // Asked for in both cases, whether the removal was accepted or still waits for the owner.
  group_rekey_now(*backend, group_id);
  return std::string(*waits_for_owner ? kRemovalPendingOwner : kRemovalAcceptedOwner);
}

Outcome group_set_role(AppState& state, std::string_view group_id, std::string_view member_id,
                       std::string_view role) {
  auto backend = state.lock();
  if (!backend->db) return refusal("locked");
  const std::string own_mailbox = backend->my_mailbox();
  if (my_group_role(*backend, group_id, own_mailbox) != kOwner)
    return refusal(kOnlyOwnerSetsRoles);
  // "owner" is refused along with unknown words, so ownership cannot be handed over through this
  // command. The comparison is exact: "Admin" or "admin " is refused.
  if (role != "admin" && role != "member") return refusal(kInvalidRole);
  return edit_as_owner(*backend, group_id, own_mailbox, face::SetRole{member_id, role});
}

Outcome rename_group(AppState& state, std::string_view group_id, std::string_view name) {
  auto backend = state.lock();
  if (!backend->db) return refusal("locked");
  const std::string own_mailbox = backend->my_mailbox();
  if (my_group_role(*backend, group_id, own_mailbox) != kOwner)
    return refusal(kOnlyOwnerRenames);
  // The trimmed name is the one stored: "  Team " becomes "Team", and a name of blanks is refused.
  const std::string_view trimmed = base::trim(name);
  if (trimmed.empty()) return refusal(kGroupNameRequired);
  return edit_as_owner(*backend, group_id, own_mailbox, face::Rename{trimmed});
}

Outcome leave_group(AppState& state, std::string_view group_id) {
  auto backend = state.lock();
  if (!backend->db) return refusal("locked");
  const std::string own_mailbox = backend->my_mailbox();
  // The owner is turned away before anything is written. Other members leave through the store,
  // and no rekey is requested from here.
  if (my_group_role(*backend, group_id, own_mailbox) == kOwner)
    return refusal(kOwnerCannotLeave);
  if (auto left = backend->face().groups().leave(*backend->db, group_id, own_mailbox); !left)
    return refuse(left.error());
  return base::ok();
}

}  // namespace app_lib
