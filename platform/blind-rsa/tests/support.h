// Shared helpers of the blind-signature tests: frozen keys and a scripted random source.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/encoding.h"
#include "blind_rsa/keys.h"
#include "blind_rsa/random.h"
#include "test_vectors.h"

namespace blind_rsa::testing {

inline base::Bytes hex(const char* text) { return MUST(base::from_hex(text)); }

inline const SecretKey& oracle_key() {
  static const SecretKey key = MUST(SecretKey::from_der(hex(oracle::kPkcs8)));
  return key;
}

// A second key, generated once per test binary.
inline const SecretKey& other_key() {
  static const SecretKey key = MUST(SecretKey::generate());
  return key;
}

// Serves the given byte strings in order, one per draw of exactly that length; a draw that does
// not match the script fails the test and is served zeros.
class ScriptedRandom {
 public:
  explicit ScriptedRandom(std::vector<base::Bytes> draws) : draws_(std::move(draws)) {}
  RandomFill fill() {
    return [this](std::span<uint8_t> out) {
      if (next_ >= draws_.size() || draws_[next_].size() != out.size()) {
        ADD_FAILURE() << "unexpected random draw of " << out.size() << " bytes";
        std::fill(out.begin(), out.end(), 0);
        return;
      }
      std::copy(draws_[next_].begin(), draws_[next_].end(), out.begin());
      ++next_;
    };
  }
  bool used_up() const { return next_ == draws_.size(); }

 private:
  std::vector<base::Bytes> draws_;
  size_t next_ = 0;
};

}  // namespace blind_rsa::testing
