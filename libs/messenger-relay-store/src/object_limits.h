// Arithmetic shared by the object operations: saturating lives and cutoffs, the byte cap of the
// prekey and slot tables, and the rate window. Pure functions; any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "messenger_relay_store/limits.h"
#include "messenger_relay_store/objects.h"

namespace messenger_relay_store::detail {

// base + span, saturated at the largest signed 64-bit value.
inline int64_t add_saturating(int64_t base, uint64_t span) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t signed_span = span > uint64_t(kMax) ? kMax : int64_t(span);
  int64_t sum = 0;
  if (__builtin_add_overflow(base, signed_span, &sum)) return kMax;
  return sum;
}

// base − span, saturated at the smallest signed 64-bit value.
inline int64_t sub_saturating(int64_t base, uint64_t span) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t signed_span = span > uint64_t(kMax) ? kMax : int64_t(span);
  int64_t difference = 0;
  if (__builtin_sub_overflow(base, signed_span, &difference)) return kMin;
  return difference;
}

// max_db_bytes / 8 under a 1 GiB ceiling; the ceiling alone when there is no database cap.
inline int64_t object_byte_cap(const RelayStoreLimits& limits) {
  if (limits.max_db_bytes == 0) return kObjectByteCapCeiling;
  return int64_t(std::min<uint64_t>(limits.max_db_bytes / 8, uint64_t(kObjectByteCapCeiling)));
}

// rate_limit_window_secs as the signed window that rate_check takes.
inline int64_t rate_window(const RelayStoreLimits& limits) {
  return int64_t(std::min<uint64_t>(limits.rate_limit_window_secs,
                                    uint64_t(std::numeric_limits<int64_t>::max())));
}

}  // namespace messenger_relay_store::detail
