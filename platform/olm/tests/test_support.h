// A random source for fixed vectors: each draw is filled with the next byte of a script.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "olm/random.h"

namespace olm_test {

inline olm::RandomSource scripted_random(std::vector<uint8_t> fills) {
  auto script = std::make_shared<std::vector<uint8_t>>(std::move(fills));
  auto next = std::make_shared<size_t>(0);
  return [script, next](std::span<uint8_t> out) {
    if (*next >= script->size()) {
      ADD_FAILURE() << "scripted random source exhausted";
      std::fill(out.begin(), out.end(), 0);
      return;
    }
    std::fill(out.begin(), out.end(), (*script)[(*next)++]);
  };
}

}  // namespace olm_test
