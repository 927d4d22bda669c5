// KawPoW as the header chain uses it: the block identity that links a header to its parent
// (no dataset, two keccak passes), the full proof-of-work function at a height, and the check
// of a header's proof of work. Hashes are in internal order. The proof-of-work function is
// passed around as a `ProofOfWork` value so that callers can run it without knowing it;
// `progpow_at_height` is the one the program installs. Any thread, any number at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "messenger_registration/block_header.h"

namespace messenger_registration::spv {

using headerchain::BlockHeader;
using headerchain::Hash32;

struct PowOutput {
  Hash32 mix_hash;
  Hash32 final_hash;

  bool operator==(const PowOutput&) const = default;
};

// (height, header hash, nonce) to (mix, final), or nothing when no answer could be computed.
using ProofOfWork = std::function<std::optional<PowOutput>(uint64_t, const Hash32&, uint64_t)>;

// The KawPoW final hash of the header's hash, mix and nonce: what a child's `prev_hash` names.
Hash32 block_identity(const BlockHeader& header);

// KawPoW at `height` from this thread's epoch context. Nothing for heights of 2^31 and above
// (the library's block number is signed 32-bit) and when no context could be had.
std::optional<PowOutput> progpow_at_height(uint64_t height, const Hash32& header_hash,
                                           uint64_t nonce);

// The full check: the computed mix equals `mix_hash` and the final hash meets `bits`.
bool proof_of_work_holds(const BlockHeader& header, const ProofOfWork& pow);

}  // namespace messenger_registration::spv
