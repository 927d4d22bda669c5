// Where the desktop program keeps its local state: the state root (profile registry, registry
// key record, the default profile's files and one directory per other profile under
// "profiles"), the directory of each profile, new profile slots and the directories searched
// for the shipped network defaults. Plain functions without state; none creates or removes a
// directory. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {

inline constexpr std::string_view kDefaultProfileId = "default";
inline constexpr std::string_view kProfilesDir = "profiles";

// TAVRIN_MSG_DIR as given; else $HOME/.local/share/tavrin-messenger; else
// ./tavrin-messenger-data. `app_data_dir` (the shell's own data directory) is not used.
std::filesystem::path default_state_dir(
    const std::optional<std::filesystem::path>& app_data_dir = {});

// The state root itself for "default", else <state root>/profiles/<id>. Does not check the id:
// callers that take an id from outside use profile_dir_checked.
std::filesystem::path profile_dir(const std::filesystem::path& state_root, std::string_view id);

// The state root that holds the profile directory `dir`: <root> for "<root>/profiles/<id>",
// else `dir` itself (the default profile lives in its state root). Lexical only.
std::filesystem::path state_root_of_profile(const std::filesystem::path& dir);

// Whether `id` may name a profile directory: "default", or one plain path component (not
// empty, no "/", no NUL, not "." or "..").
bool is_profile_id(std::string_view id);
inline constexpr std::string_view kProfileNotFound = "профиль не найден";

// Whether two paths name the same profile directory: compared component by component after
// lexical normalisation, without asking the file system (a removed directory still compares).
bool same_profile_dir(const std::filesystem::path& a, const std::filesystem::path& b);

// The directory of an id from outside; "профиль не найден" for an id that is_profile_id
// refuses, so that no id names a directory outside "profiles".
base::Result<std::filesystem::path, std::string> profile_dir_checked(
    const std::filesystem::path& state_root, std::string_view id);

// "default" and the state root while the registry lists nothing, else a fresh random id of 10
// lower-case hexadecimal digits under "profiles". Reads the registry; writes nothing.
std::pair<std::string, std::filesystem::path> allocate_profile_slot(
    messenger_app::face::Profiles& profiles, messenger_app::face::Keystore& keystore,
    const std::filesystem::path& state_root);

// The ordered directories of the shipped network defaults: TAVRIN_LAN_DEFAULTS_DIR (when not
// blank), the resource directory and the executable's directory (each with "resources" and
// "resources-closedtestnet"), $HOME/.tavrin, /etc/tavrin and the state root. Nothing is
// checked for existence and duplicates stay.
std::vector<std::filesystem::path> default_config_dirs(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& executable,
    const std::filesystem::path& state_root);

// The running executable (/proc/self/exe), when it can be read.
std::optional<std::filesystem::path> current_executable();

}  // namespace app_lib
