/*
 * Creates the shared context on first use and goes to base::fatal if it cannot be randomised.
 */
#include "secp256k1_shared/context.h"

#include <sys/random.h>

#include <array>
#include <cstdint>

#include "base/result.h"
#include "base/secret.h"

namespace secp256k1_shared {

const secp256k1_context* context() {
  // Initialisation of a local static runs once even when threads race here; the context is never
  // destroyed.
  static const secp256k1_context* const ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::array<uint8_t, 32> seed{};
    if (getrandom(seed.data(), seed.size(), 0) != static_cast<ssize_t>(seed.size()) ||
        !secp256k1_context_randomize(c, seed.data()))
      base::fatal("secp256k1: cannot randomise the context");
    base::wipe(seed.data(), seed.size());
    return c;
  }();
  return ctx;
}

}  // namespace secp256k1_shared
