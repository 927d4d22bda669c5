// Conventions that every relay store operation shares: stored times are whole minutes, and
// keys and ids built from bytes are lower-case hex. Free functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"

namespace messenger_relay_store {

// t − (t mod 60) with a non-negative remainder: -1 → -60, 119 → 60. The few times within a
// minute of the smallest 64-bit value, whose floor does not exist, go to the next minute up.
int64_t floor_to_minute(int64_t t);

// The first whole minute at or after `t` + `life`, saturating at the largest value: the expiry
// of something stored at `t` to live `life` seconds (non-negative). Counted from `t` itself,
// not from its minute, so that what comes late in a minute still lives its whole life.
int64_t expiry_after(int64_t t, int64_t life);

// Two lower-case hex digits per byte, most significant nibble first.
std::string hex_lower(base::ByteView bytes);

}  // namespace messenger_relay_store
