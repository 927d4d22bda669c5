// Helpers of the platform_olm tests: a scripted random source for fixed vectors, the error of a
// result as an optional so that a wrong success fails the check instead of aborting, and the text
// of a decrypted plaintext.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "olm/errors.h"
#include "olm/random.h"
#include "olm/session.h"

namespace olm {
inline void PrintTo(Error error, std::ostream* out) { *out << display(error); }
inline void PrintTo(SessionConfig config, std::ostream* out) { *out << "version " << int(config); }
}  // namespace olm

namespace olm_test {

template <class R>
std::optional<olm::Error> error_of(const R& result) {
  if (result.has_value()) return std::nullopt;
  return result.error();
}

// Each draw is filled with the next byte of the script.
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

inline std::string text(const base::SecretBytes& bytes) {
  return std::string(base::as_text(bytes.view()));
}

}  // namespace olm_test
