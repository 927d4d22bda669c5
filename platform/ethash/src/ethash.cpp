#include "ethash/ethash.h"

#include <cstring>
#include <new>

namespace ethash {
namespace {

constexpr uint64_t kCacheInit = uint64_t{1} << 24;
constexpr uint64_t kCacheGrowth = uint64_t{1} << 17;
constexpr uint64_t kDatasetInit = uint64_t{1} << 30;
constexpr uint64_t kDatasetGrowth = uint64_t{1} << 23;
constexpr size_t kMixBytes = 128;
constexpr int kCacheRounds = 3;
constexpr uint32_t kFnvPrime = 0x01000193;

constexpr uint32_t fnv1(uint32_t a, uint32_t b) { return a * kFnvPrime ^ b; }

bool is_prime(uint64_t n) {
  if (n < 2) return false;
  for (uint64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

// The largest size below init + growth * epoch - unit whose count of `unit`s is prime,
// stepping by two units.
uint64_t prime_size(uint64_t init, uint64_t growth, uint64_t unit, int epoch) {
  uint64_t size = init + growth * static_cast<uint64_t>(epoch) - unit;
  while (!is_prime(size / unit)) size -= 2 * unit;
  return size;
}

}  // namespace

Hash256 epoch_seed(int epoch) {
  Hash256 seed{};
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
  return {reinterpret_cast<const uint8_t*>(light_cache_.get()), light_items_ * sizeof(Item)};
}

Item dataset_item(const EpochContext& context, uint32_t index) {
  const std::span<const Item> cache = context.light_cache();
  const auto n = static_cast<uint32_t>(cache.size());
  Item mix = cache[index % n];
  mix.words[0] ^= index;
  keccak512_64(mix.words, mix.words);
  for (uint32_t j = 0; j < kDatasetParents; ++j) {
    const Item& parent = cache[fnv1(index ^ j, mix.words[j % 16]) % n];
    for (int w = 0; w < 16; ++w) mix.words[w] = fnv1(mix.words[w], parent.words[w]);
  }
  keccak512_64(mix.words, mix.words);
  return mix;
}

EpochContext* build_epoch_context(int epoch) {
  if (epoch < 0 || epoch > kMaxEpoch) return nullptr;
  std::unique_ptr<EpochContext> context(new (std::nothrow) EpochContext);
  if (!context) return nullptr;
  const size_t n = light_cache_size(epoch) / kLightItemBytes;
  context->epoch_ = epoch;
  context->light_items_ = n;
  context->light_cache_.reset(new (std::nothrow) Item[n]);
  if (!context->light_cache_) return nullptr;
  context->full_dataset_size_ = full_dataset_size(epoch);

  Item* cache = context->light_cache_.get();
  const Hash512 first = keccak512(epoch_seed(epoch));
  std::memcpy(cache[0].words, first.data(), sizeof(Item));
  for (size_t i = 1; i < n; ++i) keccak512_64(cache[i - 1].words, cache[i].words);
  for (int round = 0; round < kCacheRounds; ++round) {
    for (size_t i = 0; i < n; ++i) {
      const Item& previous = cache[(i + n - 1) % n];
      const Item& other = cache[cache[i].words[0] % n];
      Item mixed;
      for (int w = 0; w < 16; ++w) mixed.words[w] = previous.words[w] ^ other.words[w];
      keccak512_64(mixed.words, cache[i].words);
    }
  }

  constexpr uint32_t kL1Items = kL1CacheWords / 16;
  for (uint32_t i = 0; i < kL1Items; ++i) {
    const Item item = dataset_item(*context, i);
    std::memcpy(context->l1_cache_ + 16 * i, item.words, sizeof(Item));
  }
  return context.release();
}

}  // namespace ethash

ethash::EpochContext* ethash_create_epoch_context(int epoch) noexcept {
  return ethash::build_epoch_context(epoch);
}

void ethash_destroy_epoch_context(ethash::EpochContext* context) noexcept { delete context; }
