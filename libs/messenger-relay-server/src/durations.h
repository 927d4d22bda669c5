// The spans of time the relay's settings are bounded by, in seconds. Constants only.
#pragma once

#include <cstdint>

namespace messenger_relay_server {

inline constexpr uint64_t kOneDay = 86400;
inline constexpr uint64_t kOneYear = 31536000;

}  // namespace messenger_relay_server
