// The adapter and the byte-order layer: published KawPoW answers through both entry points,
// the per-thread epoch slot (reuse, switching, failure, one slot per thread) and the reversal
// of every hash at the library border.
#include "kawpow_verify/kawpow_verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/encoding.h"
#include "kawpow_verify/adapter.h"

namespace {

using kawpow_verify::Hash32;

// Turns 64 hex digits into 32 bytes. The constants below call it during static initialization,
// before any test runs.
Hash32 hash_of(const char* hex) { return MUST(base::from_hex_fixed<32>(hex)); }
// Takes its argument by value, so the shared constants stay as they are; applying it twice gives
// the first order back.
Hash32 reversed(Hash32 hash) {
  std::reverse(hash.begin(), hash.end());
  return hash;
}

// Published: block 49, nonce 0x7073c07, hashes in the library's order.
const Hash32 kHeader = hash_of("63155f732f2bf556967f906155b510c917e48e99685ead76ea83f4eca03ab12b");
const Hash32 kMix = hash_of("d36f7e815ee09e74eceb9c96993a3d681edf2bf0921fc7bb710364042db99777");
const Hash32 kFinal = hash_of("e7ced124598fd2500a55ad9f9f48e3569327fe50493c77a4ac9799b96efb9463");

TEST(KawpowAdapter, ChainHashAndOnlyMixGiveThePublishedAnswers) {
  uint8_t mix[32], final_hash[32];
  // ASSERT rather than EXPECT: the buffers start uninitialized, so comparing them after a failed
  // call would read indeterminate bytes.
  ASSERT_EQ(kawpow_verify::tavrin_kawpow_chain_hash(49, kHeader.data(), 0x7073c07, mix, final_hash),
            0);
  EXPECT_TRUE(std::equal(kMix.begin(), kMix.end(), mix));
  EXPECT_TRUE(std::equal(kFinal.begin(), kFinal.end(), final_hash));

  uint8_t only[32];
  // No block number goes in: the final hash is recomputed from header, mix and nonce alone, and
  // must equal the one from the full computation above.
  kawpow_verify::tavrin_kawpow_only_mix(kHeader.data(), kMix.data(), 0x7073c07, only);
  EXPECT_TRUE(std::equal(kFinal.begin(), kFinal.end(), only));

  const auto pair = kawpow_verify::progpow_chain_hash(49, kHeader, 0x7073c07);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->mix_hash, kMix);
  EXPECT_EQ(pair->final_hash, kFinal);
}

TEST(KawpowAdapter, NegativeBlockNumbersFailAndLeaveTheOutputsAlone) {
  uint8_t mix[32], final_hash[32];
  // Two different fill bytes, so that a write to either buffer shows up below.
  std::fill(mix, mix + 32, 0xaa);
  std::fill(final_hash, final_hash + 32, 0xbb);
  // Earlier tests may have built contexts on this thread, so the count is compared with this value
  // and not with zero.
  const uint64_t builds = kawpow_verify::epoch_context_builds_on_this_thread();
  EXPECT_EQ(kawpow_verify::tavrin_kawpow_chain_hash(-1, kHeader.data(), 0, mix, final_hash), -1);
  EXPECT_EQ(kawpow_verify::tavrin_kawpow_chain_hash(INT32_MIN, kHeader.data(), 0, mix, final_hash),
            -1);
  EXPECT_TRUE(std::all_of(mix, mix + 32, [](uint8_t b) { return b == 0xaa; }));
  EXPECT_TRUE(std::all_of(final_hash, final_hash + 32, [](uint8_t b) { return b == 0xbb; }));
  EXPECT_EQ(kawpow_verify::epoch_context_builds_on_this_thread(), builds);  // never reached
  // -7500 is exactly one epoch below zero, while -1 / 7500 truncates to 0 in C++, so -1 above
  // would pass a check made only on the quotient.
  EXPECT_FALSE(kawpow_verify::progpow_chain_hash(-7500, kHeader, 0));
}

TEST(KawpowEpochSlot, ReusedWithinAnEpochRebuiltOnEverySwitch) {
  // On a new thread, whose slot starts empty.
  std::thread([] {
    uint8_t mix[32], final_hash[32];
    // Epochs are 7500 blocks long: 7499 and 7498 share epoch 0 (first build), 7500 and 7501 share
    // epoch 1 (second), and going back to 7499 needs a third because the slot holds one context.
    for (int32_t block : {7499, 7498, 7500, 7501, 7499}) {
      ASSERT_EQ(kawpow_verify::tavrin_kawpow_chain_hash(block, kHeader.data(), 1, mix, final_hash),
                0);
    }
    EXPECT_EQ(kawpow_verify::epoch_context_builds_on_this_thread(), 3u);
    // The last block hashed left epoch 0 in the slot, so this lookup adds no build.
    EXPECT_EQ(kawpow_verify::cached_epoch_context(0)->epoch(), 0);
    EXPECT_EQ(kawpow_verify::epoch_context_builds_on_this_thread(), 3u);
  }).join();
}

TEST(KawpowEpochSlot, AFailedBuildIsTriedAgainAndEachThreadHasItsOwnSlot) {
  const uint64_t start = kawpow_verify::epoch_context_builds_on_this_thread();
  EXPECT_EQ(kawpow_verify::cached_epoch_context(ethash::kMaxEpoch + 1), nullptr);
  // The null result is not remembered: the same epoch is attempted again, and failed attempts
  // count as builds.
  EXPECT_EQ(kawpow_verify::cached_epoch_context(ethash::kMaxEpoch + 1), nullptr);
  EXPECT_EQ(kawpow_verify::epoch_context_builds_on_this_thread() - start, 2u);

  const ethash::EpochContext* mine = kawpow_verify::cached_epoch_context(0);
  ASSERT_NE(mine, nullptr);
  const ethash::EpochContext* theirs = nullptr;
  uint64_t their_builds = 0;
  std::thread([&] {
    theirs = kawpow_verify::cached_epoch_context(0);
    their_builds = kawpow_verify::epoch_context_builds_on_this_thread();
  }).join();
  EXPECT_NE(theirs, nullptr);
  // `mine` stayed alive while the other thread built its context, so equal addresses would mean a
  // shared slot. Only the pointer values are compared, as the owning thread has ended.
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(their_builds, 1u);
  EXPECT_EQ(kawpow_verify::cached_epoch_context(0), mine);
}

TEST(KawpowVerify, BlockIdentityReversesAtTheBorder) {
  // Internal order in, internal order out: the library's answer reversed.
  EXPECT_EQ(kawpow_verify::block_identity(reversed(kHeader), reversed(kMix), 0x7073c07),
            reversed(kFinal));
  // Hashes in the library's order must not give the library's answer; they would if the border
  // passed bytes through unreversed.
  EXPECT_NE(kawpow_verify::block_identity(kHeader, kMix, 0x7073c07), kFinal);
}

}  // namespace
