#include "messenger_relay_store/conventions.h"

#include "base/encoding.h"

namespace messenger_relay_store {

int64_t floor_to_minute(int64_t t) {
  int64_t remainder = t % 60;
  if (remainder < 0) remainder += 60;
  int64_t floor = 0;
  if (__builtin_sub_overflow(t, remainder, &floor)) return t + (60 - remainder);
  return floor;
}

std::string hex_lower(base::ByteView bytes) { return base::to_hex(bytes); }

}  // namespace messenger_relay_store
