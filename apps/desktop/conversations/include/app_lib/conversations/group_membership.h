// The groups of the open profile as a list and as a membership: the group list, one group's
// members with their roles and names, and the membership edits (adding a member by id and
// mailbox or from a contact, removing one, changing a role), renaming and leaving. The commands
// check what the local roles decide, then run the group core's edit in its own store
// transaction and ask the worker to carry the change to the members. Every body holds the
// AppState lock for its whole run (list_groups on the blocking pool); none touches the network.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/face/profile.h"

namespace app_lib {

class AppHandle;
class AppState;
struct Backend;

inline constexpr std::string_view kOnlyOwnerAdds = "только владелец может добавлять участников";
inline constexpr std::string_view kMemberIdAndMailboxRequired = "укажите id и mailbox участника";
inline constexpr std::string_view kChooseContact = "выберите контакт";
inline constexpr std::string_view kOnlyOwnerSetsRoles = "только владелец может менять роли";
inline constexpr std::string_view kInvalidRole = "недопустимая роль";
inline constexpr std::string_view kOnlyOwnerRenames = "только владелец может переименовать группу";
inline constexpr std::string_view kGroupNameRequired = "укажите название группы";
inline constexpr std::string_view kOwnerCannotLeave =
    "владелец не может покинуть группу — удалите её или передайте владение";
// The answers of group_remove_member.
inline constexpr std::string_view kRemovalPendingOwner = "pending-owner";
inline constexpr std::string_view kRemovalAcceptedOwner = "accepted-owner";

struct Group {
  static constexpr std::string_view kJsonName = "Group";
  std::string group_id;
  std::string name;
  bool removal_pending = false;  // this device's removal proposal waits for the owner
  // The member ids the group's snapshots removed, which are not offered for adding again.
  std::vector<std::string> former_members;

  template <class V>
  void fields(V& v) {
    v("group_id", group_id);
    v("name", name);
    v("removal_pending", removal_pending);
    v("former_members", former_members);
  }
  bool operator==(const Group&) const = default;
};

struct GroupMember {
  static constexpr std::string_view kJsonName = "GroupMember";
  std::string member_id;
  std::string mailbox;
  std::string role;  // "owner", "admin" or "member", as stored
  bool is_me = false;
  // The names of the member's contact, the one whose messages come from the member's mailbox
  // (ContactNames): "Вы" for the own row, else its alias, else its profile name; and the
  // short form of its key, empty for the own row and for a member this profile holds no key of.
  std::string display_name;
  std::string key_label;

  template <class V>
  void fields(V& v) {
    v("member_id", member_id);
    v("mailbox", mailbox);
    v("role", role);
    v("is_me", is_me);
    v("display_name", display_name);
    v("key_label", key_label);
  }
  bool operator==(const GroupMember&) const = default;
};

// The role of the first member, in member-id order, whose mailbox is `own_mailbox`; empty when
// none is or the members cannot be read. On the open store of `backend`.
std::string my_group_role(Backend& backend, std::string_view group_id,
                          std::string_view own_mailbox);

// Asks the worker to send the group's latest change to its members: the rekey job, on the route
// the core takes for a group's sync. Nothing while locked or without a worker; a refusal (no own
// mailbox, no relay, a rotation recovery pending) only writes its "[group]" line. Called with the
// AppState lock held.
void group_rekey_now(Backend& backend, std::string_view group_id);

// The groups not left, newest first.
base::Result<std::vector<Group>, std::string> list_groups_local(Backend& backend);
base::Result<std::vector<Group>, std::string> list_groups(const AppHandle& app);

base::Result<std::vector<GroupMember>, std::string> group_members(AppState& state,
                                                                  std::string_view group_id);
// Member id and mailbox are trimmed.
base::Result<void, std::string> group_add_member(AppState& state, std::string_view group_id,
                                                 std::string_view member_id,
                                                 std::string_view mailbox);
// The contact id (trimmed) as member id, its stored mailbox as the mailbox.
base::Result<void, std::string> group_add_contact(AppState& state, std::string_view group_id,
                                                  std::string_view contact_id);
// kRemovalPendingOwner when the owner has to decide, kRemovalAcceptedOwner when applied.
base::Result<std::string, std::string> group_remove_member(AppState& state,
                                                           std::string_view group_id,
                                                           std::string_view member_id);
// `role` exactly "admin" or "member".
base::Result<void, std::string> group_set_role(AppState& state, std::string_view group_id,
                                               std::string_view member_id, std::string_view role);
base::Result<void, std::string> rename_group(AppState& state, std::string_view group_id,
                                             std::string_view name);
// Everyone but the owner may leave; the others are not told.
base::Result<void, std::string> leave_group(AppState& state, std::string_view group_id);

}  // namespace app_lib
