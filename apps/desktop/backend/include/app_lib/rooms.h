// The identities (rooms) of a profile: registry entries that share one group key. Entering an
// identity in the registry, listing the active profile's identities and marking one as
// registered on the chain. The commands hold the AppState lock for their whole run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kRoomNotFound = "комната не найдена";

// One row of list_rooms.
struct RoomItem {
  static constexpr std::string_view kJsonName = "RoomItem";

  std::string id;
  std::string account_kind;  // as stored
  std::string label;         // the id when the label is empty
  std::string network;
  bool active = false;
  bool password_protected = true;
  bool registered = false;
  bool locked = false;  // kind exactly "max" or "open" and not registered

  template <class V>
  void fields(V& v) {
    v("id", id);
    v("account_kind", account_kind);
    v("label", label);
    v("network", network);
    v("active", active);
    v("password_protected", password_protected);
    v("registered", registered);
    v("locked", locked);
  }
  bool operator==(const RoomItem&) const = default;
};

// Enters (or updates) the identity in the registry and makes it the active entry; an empty
// group stores the id as the group. The registry write's error.
base::Result<void, std::string> register_room(
    messenger_app::face::Profiles& profiles, messenger_app::face::Keystore& keystore,
    const std::filesystem::path& state_root, std::string_view id, std::string_view label,
    std::string_view network, std::string_view account_kind, std::string_view group);

// The identities of the active profile's group, in registry order; those of unrecognised kinds
// only when no member has a recognised one.
std::vector<RoomItem> list_rooms(AppState& state);

// Marks every entry with this id; "комната не найдена" when there is none. A failed write is
// reported by the writer and not answered.
base::Result<void, std::string> set_room_registered(AppState& state, std::string_view id,
                                                    bool registered);

}  // namespace app_lib
