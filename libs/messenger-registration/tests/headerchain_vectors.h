// The known-answer tables of make_headerchain_vectors.py, shared by the header-chain tests.
#pragma once

#include <cstdint>

namespace headerchain_vectors {

struct WorkVector {
  uint32_t bits;
  uint64_t work_high, work_low;
  uint32_t reencoded;  // bits_from_target(target_from_bits(bits))
};
struct LwmaCase {
  const char* kind;
  uint32_t first_height;
  uint32_t limit_bits;
  uint32_t expected;
  uint32_t times[61];
  uint32_t bits[61];
};
struct HeaderVector {
  const char* wire;
  const char* header_hash;  // internal order, as every hash here
  const char* identity;
  const char* mix_hash;  // computed at the header's height
  const char* final_hash;
};

// clang-format off
#include "headerchain_vectors.inc"
// clang-format on

}  // namespace headerchain_vectors
