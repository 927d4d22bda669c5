// The Tor daemon the desktop starts for onion routes: the system's `tor` program, found along
// PATH or in the usual places (never fetched), with its SOCKS port on 127.0.0.1 and its data in
// the active profile's "tor-socks". A Tor that already listens there (someone else's) is used
// as it is and never touched. The daemon survives a lock; only `stop_tor` ends it. Commands
// run on the main thread and take the AppState lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kTorNotFound =
    "бинарь tor не найден — установите Tor для режима «Vazovo»";
inline constexpr std::string_view kTorDataDir = "tor-socks";
inline constexpr std::chrono::milliseconds kTorSocksProbeTimeout{400};
inline constexpr std::string_view kTorFallbackPaths[] = {"/usr/sbin/tor", "/usr/bin/tor",
                                                         "/usr/local/bin/tor"};

// "tor" along `search_path` (":"-separated, empty entries skipped), else the first of the
// fallback paths that is a regular file; nothing when there is none.
std::optional<std::filesystem::path> resolve_tor_bin(
    std::string_view search_path, std::span<const std::string_view> fallbacks = kTorFallbackPaths);

// The command `start_tor`: true when the SOCKS port answers already; false when a Tor was
// started now or is still starting. The error when none can be found or started.
base::Result<bool, std::string> start_tor(AppState& state);
// The command `stop_tor`: kills and reaps the Tor the desktop holds; nothing else.
void stop_tor(AppState& state);

}  // namespace app_lib
