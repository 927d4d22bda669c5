// ProgPoW's parts against the official 0.9.4 vectors; KawPoW hashes against the published
// facts and the tables of kawpow_oracle.py over a range of heights (period and epoch edges,
// nonces across the word boundary).
#include "ethash/progpow.h"

#include <gtest/gtest.h>

#include <map>

#include "base/encoding.h"
#include "epoch_context.h"
#include "progpow_parts.h"
#include "vectors.h"

namespace {

using namespace ethash_vectors;

ethash::Hash256 hash_of(const char* hex) { return MUST(base::from_hex_fixed<32>(hex)); }

TEST(ProgPowParts, Fnv1aAndKiss99) {
  EXPECT_EQ(progpow::fnv1a(0x811C9DC5, 0xDDD0A47B), 0xD37EE61Au);
  EXPECT_EQ(progpow::fnv1a(0xD37EE61A, 0xEE304846), 0xDEDC7AD4u);
  EXPECT_EQ(progpow::fnv1a(0xDEDC7AD4, 0x00000000), 0xA9155BBCu);

  progpow::Kiss99 rng{362436069, 521288629, 123456789, 380116160};
  const uint32_t first[] = {769445856, 742012328, 2121196314, 2805620942};
  for (uint32_t expected : first) EXPECT_EQ(rng.next(), expected);
  for (int i = 5; i < 100000; ++i) rng.next();
  EXPECT_EQ(rng.next(), 941074834u);
}

TEST(ProgPowParts, FillMix) {
  const progpow::Mix lane0 = progpow::fill_mix(0xEE304846DDD0A47B, 0);
  const progpow::Mix lane13 = progpow::fill_mix(0xEE304846DDD0A47B, 13);
  const uint32_t lane0_expected[] = {
      0x10C02F0D, 0x99891C9E, 0xC59649A0, 0x43F0394D, 0x24D2BAE4, 0xC4E89D4C, 0x398AD25C,
      0xF5C0E467, 0x7A3302D6, 0xE6245C6C, 0x760726D3, 0x1F322EE7, 0x85405811, 0xC2F1E765,
      0xA0EB7045, 0xDA39E821, 0x79FC6A48, 0x089E401F, 0x8488779F, 0xD79E414F, 0x041A826B,
      0x313C0D79, 0x10125A3C, 0x3F4BDFAC, 0xA7352F36, 0x7E70CB54, 0x3B0BB37D, 0x74A3E24A,
      0xCC37236A, 0xA442B311, 0x955AB27A, 0x6D175B7E};
  const uint32_t lane13_expected[] = {
      0x4E46D05D, 0x2E77E734, 0x2C479399, 0x70712177, 0xA75D7FF5, 0xBEF18D17, 0x8D42252E,
      0x35B4FA0E, 0x462C850A, 0x2DD2B5D5, 0x5F32B5EC, 0xED5D9EED, 0xF9E2685E, 0x1F29DC8E,
      0xA78F098B, 0x86A8687B, 0xEA7A10E7, 0xBE732B9D, 0x4EEBCB60, 0x94DD7D97, 0x39A425E9,
      0xC0E782BF, 0xBA7B870F, 0x4823FF60, 0xF97A5A1C, 0xB00BCAF4, 0x02D0F8C4, 0x28399214,
      0xB4CCB32D, 0x83A09132, 0x27EA8279, 0x3837DDA3};
  for (int i = 0; i < progpow::kRegs; ++i) {
    EXPECT_EQ(lane0[i], lane0_expected[i]) << i;
    EXPECT_EQ(lane13[i], lane13_expected[i]) << i;
  }
}

TEST(ProgPowParts, ProgramInitOfPeriod600) {
  const progpow::ProgramInit init = progpow::program_init(600);
  const uint8_t src[] = {0x1A, 0x1E, 0x01, 0x13, 0x0B, 0x15, 0x0F, 0x12, 0x03, 0x11, 0x1F,
                         0x10, 0x1C, 0x04, 0x16, 0x17, 0x02, 0x0D, 0x1D, 0x18, 0x0A, 0x0C,
                         0x05, 0x14, 0x07, 0x08, 0x0E, 0x1B, 0x06, 0x19, 0x09, 0x00};
  const uint8_t dst[] = {0x00, 0x04, 0x1B, 0x1A, 0x0D, 0x0F, 0x11, 0x07, 0x0E, 0x08, 0x09,
                         0x0C, 0x03, 0x0A, 0x01, 0x0B, 0x06, 0x10, 0x1C, 0x1F, 0x02, 0x13,
                         0x1E, 0x16, 0x1D, 0x05, 0x18, 0x12, 0x19, 0x17, 0x15, 0x14};
  for (int i = 0; i < progpow::kRegs; ++i) {
    EXPECT_EQ(init.src[i], src[i]) << i;
    EXPECT_EQ(init.dst[i], dst[i]) << i;
  }
  EXPECT_EQ(init.rng.z, 0x6535921Cu);
  EXPECT_EQ(init.rng.w, 0x29345B16u);
  EXPECT_EQ(init.rng.jsr, 0xC0DD7F78u);
  EXPECT_EQ(init.rng.jcong, 0x1165D7EBu);
}

TEST(ProgPowParts, MergeAndMath) {
  struct Case {
    uint32_t a, b, r, result;
  };
  const Case merges[] = {
      {0x3B0BB37D, 0xA0212004, 0x9BD26AB0, 0x3CA34321},  // mul/add
      {0x10C02F0D, 0x870FA227, 0xD4F45515, 0x91C1326A},  // xor/mul
      {0x24D2BAE4, 0x0FFB4C9B, 0x7FDBC2F2, 0x2EDDD94C},  // rotl/xor
      {0xDA39E821, 0x089C4008, 0x8B6CD8C3, 0x8A81E396},  // rotr/xor
  };
  for (const auto& c : merges) EXPECT_EQ(progpow::merge(c.a, c.b, c.r), c.result) << c.r;
  const Case maths[] = {
      {0x8626BB1F, 0xBBDFBC4E, 0x883E5B49, 0x4206776D},  // add
      {0x3F4BDFAC, 0xD79E414F, 0x36B71236, 0x4C5CB214},  // mul
      {0x6D175B7E, 0xC4E89D4C, 0x944ECABB, 0x53E9023F},  // mul_hi
      {0x2EDDD94C, 0x7E70CB54, 0x3F472A85, 0x2EDDD94C},  // min
      {0x61AE0E62, 0xE0596B32, 0x3F472A85, 0x61AE0E62},  // min, unsigned
      {0x8A81E396, 0x3F4BDFAC, 0xCEC46E67, 0x1E3968A8},  // rotl
      {0x8A81E396, 0x7E70CB54, 0xDBE71FF7, 0x1E3968A8},  // rotr
      {0xA7352F36, 0xA0EB7045, 0x59E7B9D8, 0xA0212004},  // and
      {0xC89805AF, 0x64291E2F, 0x1BDC84A9, 0xECB91FAF},  // or
      {0x760726D3, 0x79FC6A48, 0xC675CAC5, 0x0FFB4C9B},  // xor
      {0x75551D43, 0x3383BA34, 0x2863AD31, 0x00000003},  // clz
      {0xEA260841, 0xE92C44B7, 0xF83FFE7D, 0x0000001B},  // popcount
  };
  for (const auto& c : maths) EXPECT_EQ(progpow::math(c.a, c.b, c.r), c.result) << c.r;
  EXPECT_EQ(progpow::math(0, 0, 9), 64u);  // clz of zero is 32
}

// One context per epoch for the whole table.
const ethash::EpochContext& context_of(int epoch) {
  static std::map<int, ethash_test::OwnedEpochContext> contexts;
  auto& slot = contexts[epoch];
  if (!slot) slot.reset(ethash_create_epoch_context(epoch));
  if (!slot) base::fatal("no epoch context");
  return *slot;
}

TEST(KawPow, PublishedHashes) {
  const auto zero = progpow::hash(context_of(0), 0, ethash::Hash256{}, 0);
  EXPECT_EQ(base::to_hex(zero.mix_hash),
            "6e97b47b134fda0c7888802988e1a373affeb28bcd813b6e9a0fc669c935d03a");
  EXPECT_EQ(base::to_hex(zero.final_hash),
            "e601a7257a70dc48fccc97a7330d704d776047623b92883d77111fb36870f3d1");
  const auto header = hash_of("63155f732f2bf556967f906155b510c917e48e99685ead76ea83f4eca03ab12b");
  const auto at49 = progpow::hash(context_of(0), 49, header, 0x7073c07);
  EXPECT_EQ(base::to_hex(at49.mix_hash),
            "d36f7e815ee09e74eceb9c96993a3d681edf2bf0921fc7bb710364042db99777");
  EXPECT_EQ(base::to_hex(at49.final_hash),
            "e7ced124598fd2500a55ad9f9f48e3569327fe50493c77a4ac9799b96efb9463");
  EXPECT_EQ(progpow::hash_no_verify(49, header, at49.mix_hash, 0x7073c07), at49.final_hash);
}

TEST(KawPow, HashesOverHeightsMatchTheModel) {
  for (const auto& v : kHashes) {
    SCOPED_TRACE(v.block);
    const auto header = hash_of(v.header_hash);
    const auto result =
        progpow::hash(context_of(v.block / ethash::kEpochLength), v.block, header, v.nonce);
    EXPECT_EQ(base::to_hex(result.mix_hash), v.mix_hash);
    EXPECT_EQ(base::to_hex(result.final_hash), v.final_hash);
    // The final hash follows from the mix alone, at any block number.
    EXPECT_EQ(progpow::hash_no_verify(0, header, result.mix_hash, v.nonce), result.final_hash);
  }
}

TEST(KawPow, FinalHashFromAClaimedMix) {
  for (const auto& v : kIdentities) {
    EXPECT_EQ(base::to_hex(progpow::hash_no_verify(0, hash_of(v.header_hash),
                                                   hash_of(v.mix_hash), v.nonce)),
              v.final_hash);
  }
}

}  // namespace
