// The profile commands of the switcher: the list of local profiles, the active profile's id
// and facts, renaming and deleting. Each body holds the AppState lock from its first step to
// its last (for list_profiles on the blocking pool); none touches the network.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

class AppHandle;
class AppState;

// One row of list_profiles.
struct ProfileListItem {
  static constexpr std::string_view kJsonName = "ProfileListItem";

  std::string id;
  std::string label;         // the id when the entry's label is empty
  std::string network;       // the entry's, else its profile.meta.json's, else empty
  // The open store's compartment ("open", "private", "max"; "max" for any kind that keeps it in
  // the enforced room), else as stored.
  std::string account_kind;
  bool password_protected = true;
  bool active = false;
  uint64_t created_at = 0;

  template <class V>
  void fields(V& v) {
    v("id", id);
    v("label", label);
    v("network", network);
    v("account_kind", account_kind);
    v("password_protected", password_protected);
    v("active", active);
    v("created_at", created_at);
  }
  bool operator==(const ProfileListItem&) const = default;
};

struct ProfileInfo {
  static constexpr std::string_view kJsonName = "ProfileInfo";

  std::string network;  // of the active profile's profile.meta.json, else "—"
  std::string label;    // always "Профиль"

  template <class V>
  void fields(V& v) {
    v("network", network);
    v("label", label);
  }
  bool operator==(const ProfileInfo&) const = default;
};

inline constexpr std::string_view kEmptyProfileLabel = "имя профиля не может быть пустым";
inline constexpr std::string_view kCannotDeleteActive =
    "нельзя удалить активный профиль — сначала переключитесь на другой";
inline constexpr std::string_view kCannotDeleteDefault =
    "основной профиль в корне нельзя удалить здесь (используйте «Очистку данных»)";
inline constexpr std::string_view kCannotDeleteOnly = "нельзя удалить единственный профиль";
inline constexpr std::string_view kRefuseDeleteRoot = "отказано: попытка удалить корневой каталог";
inline constexpr std::string_view kProfileRemovalFailed = "не удалось удалить данные профиля: ";

// The blocking body of list_profiles: one row per registry entry, in registry order.
std::vector<ProfileListItem> list_profiles_local(AppState& state);
// The asynchronous command: the body on the blocking pool; the failed task's text otherwise.
base::Result<std::vector<ProfileListItem>, std::string> list_profiles(const AppHandle& app);

std::string current_profile_id(AppState& state);
ProfileInfo profile_info(AppState& state);

// Sets the trimmed label of every entry with this id. A failed registry write is reported on
// standard error and not answered.
base::Result<void, std::string> rename_profile(AppState& state, std::string_view id,
                                               std::string_view label);

// Removes a profile that is neither active nor "default" nor the only one: its standby
// session is dropped, its directory moved aside under "profiles" and removed, then its device
// key forgotten and its entry removed. When the removal fails the key and the entry stay.
base::Result<void, std::string> delete_profile(AppState& state, std::string_view id);

}  // namespace app_lib
