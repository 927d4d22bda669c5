// ProgPoW 0.9.4 in the KawPoW variant: a new random program every 3 blocks, keccak-f800 passes
// padded with the words of "rAVENCOINKAWPOW", the dataset of the block's Ethash epoch read
// through a light context. Hashes are 32 bytes in this library's order (state words written
// little-endian). Free functions; any thread, any number of them at once.
#pragma once

#include <cstdint>

#include "ethash/ethash.h"

namespace progpow {

inline constexpr int kPeriodLength = 3;

struct HashResult {
  ethash::Hash256 final_hash;
  ethash::Hash256 mix_hash;
};

// The full evaluation: mix digest and final hash of a header hash and nonce at a block.
// `context` must be the context of epoch block_number / 7500.
HashResult hash(const ethash::EpochContext& context, int block_number,
                const ethash::Hash256& header_hash, uint64_t nonce);

// The final hash for a claimed mix digest, without the dataset: two keccak-f800 passes. The
// block number takes no part in it.
ethash::Hash256 hash_no_verify(int block_number, const ethash::Hash256& header_hash,
                               const ethash::Hash256& mix_hash, uint64_t nonce);

}  // namespace progpow
