// The jittered interval between the interface's event polls, drawn anew for every poll so that
// the polls of a profile keep no fixed rhythm. Any thread.
#pragma once

#include <cstdint>

namespace messenger_app::cover {

inline constexpr uint64_t kPollMinSecs = 3;
inline constexpr uint64_t kPollMaxSecs = 13;

// 3 plus `draw` modulo 11: 3 to 13 seconds.
uint64_t poll_secs_of(uint64_t draw);
// poll_secs_of a fresh 64-bit value from the system's random source.
uint64_t jittered_poll_secs();

}  // namespace messenger_app::cover
