// Epoch parameters and light caches against kawpow_oracle.py and the published KawPoW facts;
// dataset items of epoch 0. One test builds each epoch context it needs, so that a process
// pays for a light cache only where the test is about it.
#include "ethash/ethash.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/encoding.h"
#include "epoch_context.h"
#include "vectors.h"

namespace {

using namespace ethash_vectors;

using Context = ethash_test::OwnedEpochContext;

TEST(EthashEpoch, SizesAndSeedsFollowThePrimeRule) {
  for (const auto& v : kSizes) {
    SCOPED_TRACE(v.epoch);
    EXPECT_EQ(ethash::light_cache_size(v.epoch), v.light_cache_size);
    EXPECT_EQ(ethash::full_dataset_size(v.epoch), v.full_dataset_size);
  }
  for (const auto& v : kSeeds) EXPECT_EQ(base::to_hex(ethash::epoch_seed(v.epoch)), v.seed);
  // Published KawPoW facts.
  EXPECT_EQ(ethash::light_cache_size(0), 16'776'896u);
  EXPECT_EQ(ethash::light_cache_size(0) / 64, 262'139u);
  EXPECT_EQ(ethash::full_dataset_size(0), 1'073'739'904u);
  EXPECT_EQ(base::to_hex(ethash::epoch_seed(1)),
            "290decd9548b62a8d60345a988386fc84ba6bc95484008f6362f93160ef3e563");
}

TEST(EthashEpoch, LightCachesMatchTheModel) {
  for (const auto& v : kLightCaches) {
    SCOPED_TRACE(v.epoch);
    Context context(ethash_create_epoch_context(v.epoch));
    ASSERT_TRUE(context);
    EXPECT_EQ(context->epoch(), v.epoch);
    EXPECT_EQ(context->light_cache_bytes().size(), ethash::light_cache_size(v.epoch));
    EXPECT_EQ(context->full_dataset_size(), ethash::full_dataset_size(v.epoch));
    EXPECT_EQ(base::to_hex(ethash::keccak256(context->light_cache_bytes())), v.keccak256);
  }
}

TEST(EthashEpoch, DatasetItemsAndTheFirst16KiB) {
  Context context(ethash_create_epoch_context(0));
  ASSERT_TRUE(context);
  for (const auto& v : kDatasetItems) {
    SCOPED_TRACE(v.index);
    const ethash::Item item = ethash::dataset_item(*context, v.index);
    EXPECT_EQ(base::to_hex({reinterpret_cast<const uint8_t*>(item.words), 64}), v.item);
    // Computed four at a time, as a hash reads them, the same items.
    ethash::Item entry[4];
    ethash::dataset_entry(*context, v.index & ~3u, entry);
    EXPECT_EQ(0, std::memcmp(entry[v.index % 4].words, item.words, 64));
    // The L1 cache is the first 256 items, word for word.
    if (v.index < ethash::kL1CacheWords / 16) {
      EXPECT_EQ(0, std::memcmp(context->l1_cache() + 16 * v.index, item.words, 64));
    }
  }
}

TEST(EthashEpoch, NoContextOutsideTheEpochRange) {
  EXPECT_EQ(ethash_create_epoch_context(-1), nullptr);
  EXPECT_EQ(ethash_create_epoch_context(ethash::kMaxEpoch + 1), nullptr);
  ethash_destroy_epoch_context(nullptr);  // a no-op, like delete
}

}  // namespace
