// Ethash (revision 23) as KawPoW runs it: epochs of 7,500 blocks, the epoch seed, light-cache
// and dataset sizes (largest size under the linear bound whose item count is prime), the light
// cache itself and dataset items of 512 parents computed from it. No full dataset is ever built.
//
//   ethash::EpochContext* ctx = ethash_create_epoch_context(epoch);  // null if it cannot be had
//   ... progpow::hash(*ctx, block_number, header_hash, nonce) ...
//   ethash_destroy_epoch_context(ctx);
//
// A context is immutable once built and may be read from any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "ethash/keccak.h"

namespace ethash {

inline constexpr int kEpochLength = 7500;
inline constexpr int kDatasetParents = 512;
inline constexpr size_t kLightItemBytes = 64;
inline constexpr size_t kDatasetItemBytes = 64;
// The first 16 KiB of the dataset, read at random by ProgPoW's cache accesses.
inline constexpr size_t kL1CacheWords = 16 * 1024 / 4;
// The last epoch for which a context is built: its light cache stays under 1 GiB (about 115
// years of blocks a minute apart). Later epochs, and negative ones, get no context.
inline constexpr int kMaxEpoch = 8063;

// One 64-byte item of the light cache or of the dataset, as 16 little-endian words.
struct alignas(64) Item {
  uint32_t words[16];
};

Hash256 epoch_seed(int epoch);
uint64_t light_cache_size(int epoch);   // bytes
uint64_t full_dataset_size(int epoch);  // bytes

class EpochContext {
 public:
  int epoch() const { return epoch_; }
  std::span<const Item> light_cache() const { return {light_cache_.get(), light_items_}; }
  // The light cache as Ethash serialises it (items in order, words little-endian).
  base::ByteView light_cache_bytes() const;
  const uint32_t* l1_cache() const { return l1_cache_; }
  uint64_t full_dataset_size() const { return full_dataset_size_; }

 private:
  friend EpochContext* build_epoch_context(int epoch);
  EpochContext() = default;

  int epoch_ = 0;
  size_t light_items_ = 0;
  std::unique_ptr<Item[]> light_cache_;
  uint64_t full_dataset_size_ = 0;
  alignas(64) uint32_t l1_cache_[kL1CacheWords] = {};
};

// Dataset item `index` (64 bytes), from the light cache of the context's epoch.
Item dataset_item(const EpochContext& context, uint32_t index);
// Items first .. first + 3 (a 256-byte entry when first is a multiple of 4), computed together,
// faster than one by one.
void dataset_entry(const EpochContext& context, uint32_t first, Item (&items)[4]);

}  // namespace ethash

// Builds the light context of `epoch`; null when the epoch is out of range or memory is short.
ethash::EpochContext* ethash_create_epoch_context(int epoch) noexcept;
void ethash_destroy_epoch_context(ethash::EpochContext* context) noexcept;
