/*
 * Rounds times to whole minutes without signed overflow, and writes bytes as hex.
 */
#include "messenger_relay_store/conventions.h"

#include <limits>

#include "base/encoding.h"

namespace messenger_relay_store {

int64_t floor_to_minute(int64_t t) {
  int64_t remainder = t % 60;
  // C++ remainders take the dividend's sign: -1 gives -1, then 59, so the floor is -60.
  if (remainder < 0) remainder += 60;
  int64_t floor = 0;
  // Near INT64_MIN the minute below cannot be represented, so the one above is returned.
  if (__builtin_sub_overflow(t, remainder, &floor)) return t + (60 - remainder);
  return floor;
}

int64_t expiry_after(int64_t t, int64_t life) {
  int64_t end = 0;
  if (__builtin_add_overflow(t, life, &end)) return std::numeric_limits<int64_t>::max();
  int64_t remainder = end % 60;
  if (remainder < 0) remainder += 60;
  // Rounds up: 61 + 60 = 121 becomes 180.
  if (remainder == 0) return end;
  int64_t up = 0;
  if (__builtin_add_overflow(end, 60 - remainder, &up)) return std::numeric_limits<int64_t>::max();
  return up;
}

std::string hex_lower(base::ByteView bytes) { return base::to_hex(bytes); }

}  // namespace messenger_relay_store
