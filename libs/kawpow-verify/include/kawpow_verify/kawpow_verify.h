// KawPoW for the header chain, over the adapter: the one place where hashes change byte order.
// The ethash library takes and returns hashes reversed relative to the chain's internal order;
// `block_identity` converts both ways, so that everything above this module sees internal
// order only. Free functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kawpow_verify {

using Hash32 = std::array<uint8_t, 32>;

struct ChainHash {
  Hash32 mix_hash;
  Hash32 final_hash;
};

// The same 32 bytes in the other order: between internal and library order, either way.
Hash32 reversed(const Hash32& hash);

// The full evaluation, everything in library order; nothing when no epoch context could be had.
std::optional<ChainHash> progpow_chain_hash(int32_t block_number, const Hash32& header_hash,
                                            uint64_t nonce);

// The KawPoW final hash of a header hash, mix digest and nonce, all in internal order.
Hash32 block_identity(const Hash32& header_hash, const Hash32& mix_hash, uint64_t nonce);

}  // namespace kawpow_verify
