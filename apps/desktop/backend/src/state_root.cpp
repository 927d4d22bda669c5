/*
 * Works out where profiles and configuration live on disk, without creating anything. The default
 * profile occupies the state root itself and the others get a subdirectory named by id;
 * profile_dir and state_root_of_profile translate between the two in either direction. profile_dir
 * joins an id as it stands, so one that comes from outside goes through profile_dir_checked.
 */
#include "app_lib/state_root.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "app_lib/profile_registry.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "core_crypto/random.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {
namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // Text that is not valid UTF-8 counts as unset, so default_state_dir goes on to its next choice.
  if (!value || !base::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::filesystem::path default_state_dir(const std::optional<std::filesystem::path>&) {
  if (auto dir = env_text("TAVRIN_MSG_DIR")) return *dir;
  if (auto home = env_text("HOME"))
    return std::filesystem::path(*home) / ".local/share/tavrin-messenger";
  // A relative path, so this last resort depends on the working directory of the process.
  return "./tavrin-messenger-data";
}

std::filesystem::path profile_dir(const std::filesystem::path& state_root, std::string_view id) {
  if (id == kDefaultProfileId) return state_root;
  return state_root / kProfilesDir / std::string(id);
}

// Inverse of profile_dir, worked out from the text of the path alone. With root "/s", both "/s"
// and "/s/<kProfilesDir>/a1/" give "/s".
std::filesystem::path state_root_of_profile(const std::filesystem::path& dir) {
  std::filesystem::path normal = dir.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();  // a trailing "/"
  const std::filesystem::path parent = normal.parent_path();
  if (parent.filename() != kProfilesDir) return normal;
  const std::filesystem::path root = parent.parent_path();
  // A relative kProfilesDir/a1 leaves nothing above kProfilesDir; "." names that same place
  // explicitly.
  return root.empty() ? std::filesystem::path(".") : root;
}

// Compares text only: "/s/./a" equals "/s/a", but symbolic links are not followed.
bool same_profile_dir(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

bool is_profile_id(std::string_view id) {
  if (id == kDefaultProfileId) return true;
  // The id becomes one path component. A "/" or the names "." and ".." would lead elsewhere, and a
  // zero byte would cut the path short in system calls. Dots inside a longer name, as in "a..b",
  // are allowed.
  if (id.empty() || id == "." || id == "..") return false;
  return id.find('/') == id.npos && id.find('\0') == id.npos;
}

base::Result<std::filesystem::path, std::string> profile_dir_checked(
    const std::filesystem::path& state_root, std::string_view id) {
  if (!is_profile_id(id)) return base::fail(std::string(kProfileNotFound));
  return profile_dir(state_root, id);
}

std::pair<std::string, std::filesystem::path> allocate_profile_slot(
    messenger_app::face::Profiles& profiles, Keystore& keystore,
    const std::filesystem::path& state_root) {
  // read_registry adds a default entry when the state root already holds a profile, so an empty
  // list also means that the root is free.
  if (read_registry(profiles, keystore, state_root).profiles.empty())
    return {std::string(kDefaultProfileId), state_root};
  // Five bytes give an id of ten hexadecimal digits.
  std::array<uint8_t, 5> random{};
  core_crypto::random::generate_random_bytes(random);
  std::string id = base::to_hex(random);
  return {id, state_root / kProfilesDir / id};
}

// Lists candidates whether or not they exist, with the environment override first and the state
// root last.
std::vector<std::filesystem::path> default_config_dirs(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& executable,
    const std::filesystem::path& state_root) {
  std::vector<std::filesystem::path> dirs;
  if (const char* value = std::getenv("TAVRIN_LAN_DEFAULTS_DIR"); value && !base::blank(value))
    dirs.emplace_back(value);
  auto with_resources = [&](const std::filesystem::path& dir) {
    dirs.push_back(dir);
    dirs.push_back(dir / "resources");
    dirs.push_back(dir / "resources-closedtestnet");
  };
  if (resource_dir) with_resources(*resource_dir);
  if (executable && executable->has_parent_path()) with_resources(executable->parent_path());
  if (const char* home = std::getenv("HOME"))
    dirs.push_back(std::filesystem::path(home) / ".tavrin");
  dirs.emplace_back("/etc/tavrin");
  dirs.push_back(state_root);
  return dirs;
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code ec;
  // Relies on the Linux /proc file system; where the link cannot be read the result is nullopt
  // instead of an exception.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace app_lib
