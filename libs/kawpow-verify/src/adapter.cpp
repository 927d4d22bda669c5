#include "kawpow_verify/adapter.h"

#include <algorithm>
#include <memory>

#include "ethash/progpow.h"

namespace kawpow_verify {
namespace {

struct Destroy {
  void operator()(ethash::EpochContext* context) const { ethash_destroy_epoch_context(context); }
};

struct EpochSlot {
  int epoch = -1;
  std::unique_ptr<ethash::EpochContext, Destroy> context;
  uint64_t builds = 0;
};

thread_local EpochSlot slot;

ethash::Hash256 copy_in(const uint8_t bytes[32]) {
  ethash::Hash256 hash;
  std::copy(bytes, bytes + 32, hash.begin());
  return hash;
}

}  // namespace

const ethash::EpochContext* cached_epoch_context(int epoch) noexcept {
  if (slot.context && slot.epoch == epoch) return slot.context.get();
  // The old context goes before the new one is built, so that two never coexist.
  slot.context.reset();
  ++slot.builds;
  slot.context.reset(ethash_create_epoch_context(epoch));
  slot.epoch = slot.context ? epoch : -1;
  return slot.context.get();
}

uint64_t epoch_context_builds_on_this_thread() noexcept { return slot.builds; }

int tavrin_kawpow_chain_hash(int32_t block_number, const uint8_t header_hash[32], uint64_t nonce,
                             uint8_t mix_out[32], uint8_t final_out[32]) noexcept {
  if (block_number < 0) return -1;
  const ethash::EpochContext* context = cached_epoch_context(block_number / ethash::kEpochLength);
  if (!context) return -1;
  const progpow::HashResult result =
      progpow::hash(*context, block_number, copy_in(header_hash), nonce);
  std::copy(result.mix_hash.begin(), result.mix_hash.end(), mix_out);
  std::copy(result.final_hash.begin(), result.final_hash.end(), final_out);
  return 0;
}

void tavrin_kawpow_only_mix(const uint8_t header_hash[32], const uint8_t mix_hash[32],
                            uint64_t nonce, uint8_t final_out[32]) noexcept {
  const ethash::Hash256 final_hash =
      progpow::hash_no_verify(0, copy_in(header_hash), copy_in(mix_hash), nonce);
  std::copy(final_hash.begin(), final_hash.end(), final_out);
}

}  // namespace kawpow_verify
