// The adapter over platform/ethash that the header chain's proof-of-work checks go through:
// two entry points with fixed-size buffers (hashes in the library's byte order) and the
// per-thread epoch context they share. Nothing here throws. Every function may run on any
// number of threads at once: each thread has its own epoch slot, so no lock is taken.
#pragma once

#include <cstdint>

#include "ethash/ethash.h"

namespace kawpow_verify {

// Mix digest and final hash of `header_hash` and `nonce` at `block_number`, from this thread's
// context of epoch block_number / 7500. Returns 0, or -1 when no context could be had (a
// negative block number included); on -1 the outputs are left untouched.
int tavrin_kawpow_chain_hash(int32_t block_number, const uint8_t header_hash[32], uint64_t nonce,
                             uint8_t mix_out[32], uint8_t final_out[32]) noexcept;

// The final hash for a claimed mix digest; no context, cannot fail.
void tavrin_kawpow_only_mix(const uint8_t header_hash[32], const uint8_t mix_hash[32],
                            uint64_t nonce, uint8_t final_out[32]) noexcept;

// This thread's context of `epoch`, built when the slot is empty or holds another epoch (the
// old one is destroyed); null when the build failed, after which the slot holds epoch -1 and
// the next call builds again. The context lives until the slot is refilled or the thread ends.
const ethash::EpochContext* cached_epoch_context(int epoch) noexcept;

// How many contexts this thread has tried to build so far: the cost that the slot saves.
uint64_t epoch_context_builds_on_this_thread() noexcept;

}  // namespace kawpow_verify
