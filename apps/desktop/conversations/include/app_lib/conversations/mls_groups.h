// MLS groups as the interface sees them: the list of those the profile knows, and the three
// commands that post a job to the profile's messaging worker (create a group and invite
// contacts, send a text, remove a member) and answer at once; what the worker then does reaches
// the interface only through the history and the worker's events. Each runs on the main thread
// under the AppState lock and does no network work.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"

namespace messenger_app::face {
class Session;
struct OpenIdentity;
}  // namespace messenger_app::face

namespace app_lib {

class AppState;

struct MlsGroupInfo {
  static constexpr std::string_view kJsonName = "MlsGroupInfo";
  std::string gid;  // as the profile's MLS group index lists it
  std::string name;
  bool is_owner = false;

  template <class V>
  void fields(V& v) {
    v("gid", gid);
    v("name", name);
    v("is_owner", is_owner);
  }
  bool operator==(const MlsGroupInfo&) const = default;
};

// In index order; a group without readable metadata has an empty name and is not owned.
base::Result<std::vector<MlsGroupInfo>, std::string> list_mls_groups(AppState& state);

// `members` is the invitee list text: "contact:mailbox" entries separated by ","; an entry
// without text on both sides of its first ":" is left out. The name is checked before anything
// else, even while locked.
base::Result<void, std::string> mls_create_group(AppState& state, std::string_view name,
                                                 std::string_view members);
// One call to the core with the open identity ("locked" while the session is locked), which
// takes the AppState lock, settles the relay and mints a new message id each time; group id and
// text go to the worker as given.
base::Result<void, std::string> mls_send(messenger_app::face::Session& core,
                                         messenger_app::face::OpenIdentity& open,
                                         std::string_view gid, std::string_view text);
// The member mailbox is trimmed, the group id is not.
base::Result<void, std::string> mls_remove_member(AppState& state, std::string_view gid,
                                                  std::string_view member_mailbox);

}  // namespace app_lib
