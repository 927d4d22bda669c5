// The keys under which a profile's store holds what the core keeps there for the desktop, spelled
// out again for the tests that read or write a profile's store by hand: a key the core renames
// fails them, as it would fail the profiles already on disk. Constants; any thread.
#pragma once

#include <string_view>

namespace messenger_app::testing {

inline constexpr std::string_view kCoverTrafficKey = "cover_traffic_on";
inline constexpr std::string_view kIceConfigKey = "ice_config_v1";
inline constexpr std::string_view kLastSyncAtKey = "lan_last_sync_at_v1";

}  // namespace messenger_app::testing
