// A pair root of 32 equal bytes, for the tests of what pair roots key.
#pragma once

#include <cstdint>

#include "messenger_app/messaging/pair_root.h"

namespace messenger_app::testing {

inline messaging::PairRoot root_of(uint8_t fill) {
  messaging::PairRoot root;
  for (auto& b : root.span()) b = fill;
  return root;
}

}  // namespace messenger_app::testing
