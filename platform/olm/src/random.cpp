/*
 * Serves one process-wide random source that fills spans from libsodium, which it initialises on
 * the first call.
 */
#include "olm/random.h"

#include <sodium.h>

#include "base/result.h"

namespace olm {

const RandomSource& system_random() {
  static const RandomSource source = [] {
    if (sodium_init() < 0) base::fatal("getrandom failed");
    return RandomSource([](std::span<uint8_t> out) {
      if (!out.empty()) randombytes_buf(out.data(), out.size());
    });
  }();
  return source;
}

}  // namespace olm
