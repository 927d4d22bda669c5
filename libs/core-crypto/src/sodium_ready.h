// One-time libsodium start-up (selects the fast code paths); internal to core_crypto, any thread.
#pragma once

#include <sodium.h>

#include "base/result.h"

namespace core_crypto::detail {

inline void ensure_sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) base::fatal("libsodium failed to start");
}

}  // namespace core_crypto::detail
