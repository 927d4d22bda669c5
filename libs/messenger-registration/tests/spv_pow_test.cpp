// The chain's KawPoW functions over real headers (tables from make_headerchain_vectors.py,
// whose KawPoW is the independent Python model): block identities, the full proof-of-work
// function at heights across the epoch and period edges, and the full check's refusals.
#include "messenger_registration/spv_pow.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/encoding.h"
#include "headerchain_vectors.h"
#include "kawpow_verify/adapter.h"
#include "messenger_registration/targets.h"

namespace {

using namespace messenger_registration;
using headerchain::BlockHeader;
using headerchain::Hash32;

using namespace headerchain_vectors;

Hash32 hash_of(const char* hex) { return MUST(base::from_hex_fixed<32>(hex)); }

TEST(SpvPow, BlockIdentitiesAndFullHashesMatchTheModel) {
  for (const auto& v : kHeaders) {
    const BlockHeader h = MUST(BlockHeader::from_wire_hex(v.wire));
    SCOPED_TRACE(h.height);
    EXPECT_EQ(base::to_hex(spv::block_identity(h)), v.identity);
    const auto out = spv::progpow_at_height(h.height, h.kawpow_header_hash(), h.nonce);
    ASSERT_TRUE(out);
    EXPECT_EQ(base::to_hex(out->mix_hash), v.mix_hash);
    EXPECT_EQ(base::to_hex(out->final_hash), v.final_hash);
    // A header that carries the computed mix has that final hash as its identity.
    BlockHeader sealed = h;
    sealed.mix_hash = out->mix_hash;
    EXPECT_EQ(spv::block_identity(sealed), out->final_hash);
  }
}

TEST(SpvPow, BlockIdentityCoversPrefixNonceAndMixButNotHeight) {
  const BlockHeader h = MUST(BlockHeader::from_wire_hex(kHeaders[0].wire));
  const Hash32 identity = spv::block_identity(h);
  BlockHeader other = h;
  other.height += 1000;
  EXPECT_EQ(spv::block_identity(other), identity);
  const auto changed = [&](auto&& change) {
    BlockHeader c = h;
    change(c);
    return spv::block_identity(c) != identity;
  };
  EXPECT_TRUE(changed([](BlockHeader& c) { c.nonce ^= 1; }));
  EXPECT_TRUE(changed([](BlockHeader& c) { c.mix_hash[31] ^= 1; }));
  EXPECT_TRUE(changed([](BlockHeader& c) { c.version ^= 1; }));
  EXPECT_TRUE(changed([](BlockHeader& c) { c.prev_hash[0] ^= 1; }));
  EXPECT_TRUE(changed([](BlockHeader& c) { c.merkle_root[5] ^= 1; }));
  EXPECT_TRUE(changed([](BlockHeader& c) { c.time ^= 1; }));
  EXPECT_TRUE(changed([](BlockHeader& c) { c.bits ^= 1; }));
  EXPECT_TRUE(changed([](BlockHeader& c) { c.aux32 ^= 1; }));
}

TEST(SpvPow, HeightsFromTwoToThe31FailWithoutTheLibrary) {
  const uint64_t builds = kawpow_verify::epoch_context_builds_on_this_thread();
  for (uint64_t height : {uint64_t{1} << 31, (uint64_t{1} << 32) - 1, uint64_t{1} << 32,
                          ~uint64_t{0}}) {
    EXPECT_FALSE(spv::progpow_at_height(height, Hash32{}, 0)) << height;
  }
  EXPECT_EQ(kawpow_verify::epoch_context_builds_on_this_thread(), builds);
}

// The full check with the installed function: a header sealed at the widest target passes; a
// wrong mix (though the final hash would pass), a valid mix whose final hash misses the
// target, and a function that answers nothing or another mix refuse.
TEST(SpvPow, FullCheck) {
  const BlockHeader sealed = MUST(BlockHeader::from_wire_hex(kSealedAtWidestTarget));
  const spv::ProofOfWork installed = spv::progpow_at_height;
  EXPECT_TRUE(spv::proof_of_work_holds(sealed, installed));

  BlockHeader wrong_mix = sealed;
  wrong_mix.mix_hash[0] ^= 1;
  BlockHeader above_target = MUST(BlockHeader::from_wire_hex(kHeaders[0].wire));
  above_target.mix_hash = hash_of(kHeaders[0].mix_hash);
  ASSERT_FALSE(headerchain::meets_target(hash_of(kHeaders[0].final_hash), above_target.bits));
  const spv::ProofOfWork nothing = [](uint64_t, const Hash32&, uint64_t) {
    return std::optional<spv::PowOutput>{};
  };
  const spv::ProofOfWork another_mix = [](uint64_t, const Hash32&, uint64_t) {
    return std::optional<spv::PowOutput>{spv::PowOutput{Hash32{9}, Hash32{}}};
  };
  struct Case {
    const char* name;
    BlockHeader header;
    spv::ProofOfWork pow;
  };
  const Case refusals[] = {
      {"mix differs though the final hash would pass", wrong_mix, installed},
      {"valid mix, final hash above the target", above_target, installed},
      {"no answer", sealed, nothing},
      {"computed mix differs from the header's", sealed, another_mix},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(spv::proof_of_work_holds(c.header, c.pow));
  }
}

}  // namespace
