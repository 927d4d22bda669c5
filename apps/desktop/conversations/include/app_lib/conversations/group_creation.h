// Starting a sender-key group and the invites that lead into one: create_group makes a group
// owned by the profile with the listed members, claims its relay slot on the configured relay
// and asks the worker to send the first snapshot; group_invite_link shares a group as a
// "tavrin:group#…" link; the pending invites from other owners are listed, accepted and
// declined. create_group holds a network lease for its whole run and the AppState lock in two
// sections, never across the slot upload; the others hold the AppState lock throughout
// (list_group_invites on the blocking pool).
#pragma once

#include <cstdint>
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

inline constexpr std::string_view kPublishMailboxBeforeCreating =
    "сначала опубликуйте свой mailbox (кнопка 📡)";
inline constexpr std::string_view kInviteNotFound = "приглашение не найдено";
inline constexpr std::string_view kGroupLinkPrefix = "tavrin:group#";

// The first 8 lower-case hex digits of BLAKE3 over the trimmed name, "-", the milliseconds.
std::string new_group_id(std::string_view name, uint64_t created_millis);

// One member of a member list text.
struct ListedMember {
  std::string member_id;
  std::string mailbox;
  bool operator==(const ListedMember&) const = default;
};

// The members of a list text, in order: entries separated by ",", trimmed, empty ones skipped;
// "id:mailbox" split at the first ":" (both sides trimmed and required), any other entry a
// contact id with the mailbox a group lists it under; on a backend with an open store.
std::vector<ListedMember> parse_group_member_list(Backend& backend, std::string_view text);

struct GroupInvite {
  static constexpr std::string_view kJsonName = "GroupInvite";
  std::string group_id;
  std::string name;
  uint64_t members = 0;  // how many members the invite lists

  template <class V>
  void fields(V& v) {
    v("group_id", group_id);
    v("name", name);
    v("members", members);
  }
  bool operator==(const GroupInvite&) const = default;
};

// The new group's id. Claiming the slot never fails the command: its outcome is a "[group-slot]"
// line on standard error.
base::Result<std::string, std::string> create_group(AppState& state, std::string_view name,
                                                    std::string_view members);

// "tavrin:group#" and the unpadded URL-safe base64 of {"from","gid","name"}; the name is the
// group's, or the id itself for a group this profile does not hold.
base::Result<std::string, std::string> group_invite_link(AppState& state,
                                                         std::string_view group_id);

base::Result<std::vector<GroupInvite>, std::string> list_group_invites_local(Backend& backend);
base::Result<std::vector<GroupInvite>, std::string> list_group_invites(const AppHandle& app);

// The group id is trimmed. An accepted invite asks the worker to hand this device's sender key
// to the members.
base::Result<void, std::string> accept_group_invite(AppState& state, std::string_view group_id);
base::Result<void, std::string> decline_group_invite(AppState& state, std::string_view group_id);

}  // namespace app_lib
