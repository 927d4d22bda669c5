/*
 * Maintains the registry entries of rooms and lists the rooms that share a group with the active
 * profile. A room is a registry entry, and entries with the same group key belong together. The
 * functions read the registry afresh when called, so no copy is kept between calls. list_rooms and
 * set_room_registered lock the state themselves, while register_room works on the state root it is
 * given and leaves locking to its caller.
 */
#include "app_lib/rooms.h"

#include <algorithm>
#include <array>

#include "app_lib/app_state.h"
#include "app_lib/profile_registry.h"
#include "app_lib/state_root.h"
#include "base/clock.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {
namespace {

bool recognised_kind(messenger_app::face::Profiles& profiles, std::string_view stored) {
  static constexpr std::array<std::string_view, 8> kKinds = {
      "private", "open", "max", "ghost", "v1", "v2", "v3", "private-max"};
  // An entry with no stored kind counts as recognised, so it stays in the list next to entries
  // that have one.
  if (stored.empty()) return true;
  std::string normalized = profiles.normalized_account_kind(stored);
  return std::find(kKinds.begin(), kKinds.end(), normalized) != kKinds.end();
}

RoomItem room_item(messenger_app::face::Profiles& profiles, const std::filesystem::path& state_root,
                   const ProfileEntry& entry, std::string_view active_id) {
  // An empty label is replaced by the id. Only "max" and "open" can be locked: an unregistered
  // "open" room is locked, an unregistered "private" one is not.
  RoomItem item{
      .id = entry.id,
      .account_kind = entry.account_kind,
      .label = entry.label.empty() ? entry.id : entry.label,
      .network = entry.network,
      .active = entry.id == active_id,
      .registered = entry.registered,
      .locked = (entry.account_kind == "max" || entry.account_kind == "open") && !entry.registered};
  // An id that could leave the profiles directory names no metadata to read.
  if (auto dir = profile_dir_checked(state_root, entry.id)) {
    // The network in the registry takes precedence and the profile's metadata only fills a gap.
    // For a refused id, password_protected keeps its default.
    if (item.network.empty()) item.network = profiles.meta_network(*dir).value_or("");
    item.password_protected = !profiles.meta_password_skipped(*dir);
  }
  return item;
}

}  // namespace

// Adds an entry or updates the one with the same id. An update leaves created_at and registered as
// they were, so registering a room again does not reset them.
base::Result<void, std::string> register_room(
    messenger_app::face::Profiles& profiles, messenger_app::face::Keystore& keystore,
    const std::filesystem::path& state_root, std::string_view id, std::string_view label,
    std::string_view network, std::string_view account_kind, std::string_view group) {
  ProfileRegistry registry = read_registry(profiles, keystore, state_root);
  // A room given no group forms one of its own: id "a1" with an empty group is stored with group
  // "a1". The default entry made by read_registry follows the same rule.
  std::string stored_group(group.empty() ? id : group);
  if (ProfileEntry* entry = registry.find(id)) {
    entry->label = label;
    entry->network = network;
    entry->account_kind = account_kind;
    entry->group = stored_group;
  } else {
    registry.profiles.push_back({.id = std::string(id),
                                 .label = std::string(label),
                                 .network = std::string(network),
                                 .created_at = base::unix_seconds(),
                                 .account_kind = std::string(account_kind),
                                 .group = stored_group});
  }
  // Changes the active id in the registry only; the profile open in the running backend is not
  // touched.
  registry.active = id;
  return try_write_registry(profiles, keystore, state_root, registry);
}

std::vector<RoomItem> list_rooms(AppState& state) {
  auto backend = state.lock();
  ProfileRegistry registry =
      read_registry(backend->face().profiles(), backend->keystore, backend->state_dir);
  std::string active = backend->active_profile_id();
  const ProfileEntry* own = registry.find(active);
  // If the active profile has no entry, its id serves as the key, so entries grouped under that id
  // are still found.
  std::string key = own ? own->group_key() : active;

  // These point into registry.profiles, which must not grow or shrink while they are in use.
  std::vector<const ProfileEntry*> members, recognised;
  for (const auto& entry : registry.profiles) {
    if (entry.group_key() != key) continue;
    members.push_back(&entry);
    if (recognised_kind(backend->face().profiles(), entry.account_kind))
      recognised.push_back(&entry);
  }
  // Entries of an unknown kind are hidden only when the group has a recognised one. A group made
  // up entirely of unknown kinds is shown whole rather than as an empty list.
  const auto& kept = recognised.empty() ? members : recognised;
  std::vector<RoomItem> rooms;
  for (const ProfileEntry* entry : kept)
    rooms.push_back(room_item(backend->face().profiles(), backend->state_dir, *entry, active));
  return rooms;
}

base::Result<void, std::string> set_room_registered(AppState& state, std::string_view id,
                                                    bool registered) {
  auto backend = state.lock();
  ProfileRegistry registry =
      read_registry(backend->face().profiles(), backend->keystore, backend->state_dir);
  bool found = false;
  for (auto& entry : registry.profiles) {
    // The loop does not stop at the first match, so entries that repeat an id are changed
    // together.
    if (entry.id != id) continue;
    entry.registered = registered;
    found = true;
  }
  // An unknown id returns before the write, leaving the file untouched.
  if (!found) return base::fail(std::string(kRoomNotFound));
  write_registry(backend->face().profiles(), backend->keystore, backend->state_dir, registry);
  return base::ok();
}

}  // namespace app_lib
