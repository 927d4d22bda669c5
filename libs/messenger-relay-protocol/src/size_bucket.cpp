#include "messenger_relay_protocol/size_bucket.h"

#include <initializer_list>
#include <limits>

namespace messenger_relay_protocol {

uint32_t size_bucket(size_t length) {
  for (uint32_t bucket : {1024u, 4096u, 16384u, 65536u, 262144u}) {
    if (length <= bucket) return bucket;
  }
  constexpr uint64_t kStep = 262144;
  constexpr uint64_t kLargest = std::numeric_limits<uint32_t>::max() / kStep * kStep;
  uint64_t steps = uint64_t(length) / kStep + (uint64_t(length) % kStep != 0);
  if (steps > kLargest / kStep) return uint32_t(kLargest);
  return uint32_t(steps * kStep);
}

}  // namespace messenger_relay_protocol
