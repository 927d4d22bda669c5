/*
 * Derives everything an epoch needs from its number: seed, sizes, light cache and the first 16 KiB
 * of the dataset. build_epoch_context runs the steps in a fixed order, as the light cache grows
 * from the seed and dataset items are computed from the finished cache. Once built, the context is
 * only read, and dataset items are recomputed on demand.
 */
#include "ethash/ethash.h"

#include <cstring>
#include <new>

namespace ethash {
namespace {

constexpr uint64_t kCacheInit = uint64_t{1} << 24;
constexpr uint64_t kCacheGrowth = uint64_t{1} << 17;
constexpr uint64_t kDatasetInit = uint64_t{1} << 30;
constexpr uint64_t kDatasetGrowth = uint64_t{1} << 23;
// The dataset is sized in units of 128 bytes, two items each, so it is the number of such pairs
// that is prime.
constexpr size_t kMixBytes = 128;
constexpr int kCacheRounds = 3;
constexpr uint32_t kFnvPrime = 0x01000193;

// The multiplication wraps modulo 2^32 and binds tighter than the XOR. Swapping the arguments
// gives another result.
constexpr uint32_t fnv1(uint32_t a, uint32_t b) { return a * kFnvPrime ^ b; }

// Trial division up to the square root is enough here: for epoch 0 the counts are about 262,000
// and 8.4 million, so at most some 2,900 divisions each.
bool is_prime(uint64_t n) {
  if (n < 2) return false;
  for (uint64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

// The largest size below init + growth * epoch - unit whose count of `unit`s is prime,
// stepping by two units.
uint64_t prime_size(uint64_t init, uint64_t growth, uint64_t unit, int epoch) {
  // Taking off one unit makes the count odd, and steps of two keep it odd. For the epoch 0 cache,
  // 262143 and 262141 are composite and 262139 is prime, giving 16776896 bytes.
  uint64_t size = init + growth * static_cast<uint64_t>(epoch) - unit;
  while (!is_prime(size / unit)) size -= 2 * unit;
  return size;
}

}  // namespace

Hash256 epoch_seed(int epoch) {
  Hash256 seed{};
  // Epoch 0 keeps the 32 zero bytes; each later epoch hashes the seed once more.
  for (int i = 0; i < epoch; ++i) seed = keccak256(seed);
  return seed;
}

uint64_t light_cache_size(int epoch) {
  return prime_size(kCacheInit, kCacheGrowth, kLightItemBytes, epoch);
}

uint64_t full_dataset_size(int epoch) {
  return prime_size(kDatasetInit, kDatasetGrowth, kMixBytes, epoch);
}

base::ByteView EpochContext::light_cache_bytes() const {
  // A view of the words as they lie in memory, without a copy; it is valid only as long as the
  // context.
  return {reinterpret_cast<const uint8_t*>(light_cache_.get()), light_items_ * sizeof(Item)};
}

namespace {

// Items first .. first + Count - 1 side by side: their parent reads do not depend on each other,
// so the processor overlaps their waits on memory.
template <int Count>
void compute_items(const EpochContext& context, uint32_t first, Item* out) {
  const std::span<const Item> cache = context.light_cache();
  const auto n = static_cast<uint32_t>(cache.size());
  Item mix[Count];
  for (int k = 0; k < Count; ++k) {
    mix[k] = cache[(first + k) % n];
    mix[k].words[0] ^= first + k;
    // Hashes in place, so keccak512_64 must allow its input and output to be the same array.
    keccak512_64(mix[k].words, mix[k].words);
  }
  for (uint32_t j = 0; j < kDatasetParents; ++j) {
    for (int k = 0; k < Count; ++k) {
      // The parent's index depends on the mix so far, so one item's 512 reads must follow one
      // another; only reads of different items can overlap.
      const Item& parent = cache[fnv1((first + k) ^ j, mix[k].words[j % 16]) % n];
      for (int w = 0; w < 16; ++w) mix[k].words[w] = fnv1(mix[k].words[w], parent.words[w]);
    }
  }
  for (int k = 0; k < Count; ++k) keccak512_64(mix[k].words, out[k].words);
}

}  // namespace

Item dataset_item(const EpochContext& context, uint32_t index) {
  Item item;
  compute_items<1>(context, index, &item);
  return item;
}

void dataset_entry(const EpochContext& context, uint32_t first, Item (&items)[4]) {
  compute_items<4>(context, first, items);
}

EpochContext* build_epoch_context(int epoch) {
  // The upper bound also keeps the item count well within the 32 bits that compute_items uses.
  if (epoch < 0 || epoch > kMaxEpoch) return nullptr;
  std::unique_ptr<EpochContext> context(new (std::nothrow) EpochContext);
  if (!context) return nullptr;
  const size_t n = light_cache_size(epoch) / kLightItemBytes;
  context->epoch_ = epoch;
  context->light_items_ = n;
  // The items start uninitialised; the chain of hashes below writes each one before the rounds
  // read it. If this fails, the unique_ptr frees the context.
  context->light_cache_.reset(new (std::nothrow) Item[n]);
  if (!context->light_cache_) return nullptr;
  context->full_dataset_size_ = full_dataset_size(epoch);

  Item* cache = context->light_cache_.get();
  const Hash512 first = keccak512(epoch_seed(epoch));
  std::memcpy(cache[0].words, first.data(), sizeof(Item));
  for (size_t i = 1; i < n; ++i) keccak512_64(cache[i - 1].words, cache[i].words);
  constexpr size_t kAhead = 8;  // items whose random partner is fetched ahead of its turn
  // Each round rewrites the cache in place, so item i mixes with new values below it and old ones
  // above. The order is part of the result and the loop cannot be split up.
  for (int round = 0; round < kCacheRounds; ++round) {
    for (size_t i = 0; i < n; ++i) {
      // The partner of item i + kAhead is named by that item's first word, not rewritten yet.
      if (i + kAhead < n) __builtin_prefetch(&cache[cache[i + kAhead].words[0] % n]);
      // Adding n first keeps the unsigned index from wrapping at i = 0, where the previous item is
      // the last one.
      const Item& previous = cache[(i + n - 1) % n];
      const Item& other = cache[cache[i].words[0] % n];
      Item mixed;
      for (int w = 0; w < 16; ++w) mixed.words[w] = previous.words[w] ^ other.words[w];
      keccak512_64(mixed.words, cache[i].words);
    }
  }

  constexpr uint32_t kL1Items = kL1CacheWords / 16;
  // 4096 words make 256 items, computed four at a time. This must wait until the rounds are done,
  // as dataset_entry reads the finished light cache.
  for (uint32_t i = 0; i < kL1Items; i += 4) {
    Item items[4];
    dataset_entry(*context, i, items);
    std::memcpy(context->l1_cache_ + 16 * i, items, sizeof items);
  }
  return context.release();
}

}  // namespace ethash

ethash::EpochContext* ethash_create_epoch_context(int epoch) noexcept {
  return ethash::build_epoch_context(epoch);
}

// Deleting null does nothing, so the result of a failed creation may be passed here.
void ethash_destroy_epoch_context(ethash::EpochContext* context) noexcept { delete context; }
