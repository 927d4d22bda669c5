// The channel of the channel tests: its key (00 01 … 1f), its signing secret (40 41 … 5f) and
// the day on which its readers and its owner work.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "messenger_app/testing/profile_test_support.h"

namespace messenger_app::testing {

inline const base::Bytes kChannelKey = byte_range(32, 0x00);
inline const base::Bytes kChannelSignPriv = byte_range(32, 0x40);
inline constexpr uint64_t kChannelDay = 20000;

}  // namespace messenger_app::testing
