// The known-answer tables of kawpow_oracle.py, shared by this library's tests.
#pragma once

#include <cstdint>

namespace ethash_vectors {

struct KeccakVector {
  int length;
  const char* keccak256;
  const char* keccak512;
};
struct SizeVector {
  int epoch;
  uint64_t light_cache_size, full_dataset_size;
};
struct SeedVector {
  int epoch;
  const char* seed;
};
struct CacheVector {
  int epoch;
  const char* keccak256;
};
struct ItemVector {
  uint32_t index;
  const char* item;
};
struct HashVector {
  int block;
  const char* header_hash;
  uint64_t nonce;
  const char* mix_hash;
  const char* final_hash;
};
struct IdentityVector {
  const char* header_hash;
  const char* mix_hash;
  uint64_t nonce;
  const char* final_hash;
};

// clang-format off
#include "kawpow_vectors.inc"
// clang-format on

}  // namespace ethash_vectors
