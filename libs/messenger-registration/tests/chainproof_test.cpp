// Proving inclusions over header runs with an injected proof-of-work function: linkage, the
// proof-of-work limit before any check, KawPoW, the difficulty rule from the 62nd tail header,
// the Merkle root at the transaction's height, and the segment form that starts at the trusted
// block.
#include "messenger_registration/chainproof.h"

#include <gtest/gtest.h>

#include "messenger_registration/spv_segment.h"
#include "messenger_registration/targets.h"
#include "messenger_registration/testing/chain_fixture.h"

namespace {

using namespace messenger_registration;
using headerchain::BlockHeader;
using proof::Hash32;
namespace fx = messenger_registration::testing;

// A genesis and `tail` headers after it; the block at `tx_height` holds five transactions.
struct Fixture {
  std::vector<BlockHeader> chain;
  std::vector<Hash32> txids = fx::make_txids(5);
  uint32_t tx_height;

  Fixture(size_t tail, uint32_t tx_height_in) : tx_height(tx_height_in) {
    chain = fx::make_chain(tail + 1);
    if (tx_height < chain.size()) {
      chain[tx_height].merkle_root = fx::merkle_root(txids);
      fx::relink(chain, tx_height);
    }
  }
  chainproof::Anchor anchor() const { return fx::anchor_of(chain[0]); }
  std::vector<BlockHeader> tail() const { return {chain.begin() + 1, chain.end()}; }
  proof::MerkleInclusion inclusion() const { return fx::inclusion_of(txids, 3, tx_height); }
};

base::Result<uint64_t, std::string_view> verify(const Fixture& f, std::vector<BlockHeader> tail,
                                                proof::MerkleInclusion inclusion,
                                                spv::ProofOfWork pow = fx::FakePow{}) {
  return chainproof::verify_registration_inclusion(f.anchor(), tail, inclusion, pow);
}

std::string_view refusal(const base::Result<uint64_t, std::string_view>& r) {
  return r ? std::string_view("accepted") : r.error();
}

TEST(ChainProof, TailRefusals) {
  const Fixture f(10, 5);
  ASSERT_EQ(MUST(verify(f, f.tail(), f.inclusion())), 5u);

  auto with = [&](auto&& change) {
    auto tail = f.tail();
    change(tail);
    return tail;
  };
  auto inclusion_with = [&](auto&& change) {
    auto inclusion = f.inclusion();
    change(inclusion);
    return inclusion;
  };
  const spv::ProofOfWork nothing = [](uint64_t, const Hash32&, uint64_t) {
    return std::optional<spv::PowOutput>{};
  };
  struct Case {
    const char* name;
    std::vector<BlockHeader> tail;
    proof::MerkleInclusion inclusion;
    spv::ProofOfWork pow;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"empty tail", {}, f.inclusion(), fx::FakePow{}, chainproof::kNotInTail},
      {"height gap", with([](auto& t) { t.erase(t.begin() + 2); }), f.inclusion(), fx::FakePow{},
       chainproof::kBadLink},
      {"wrong parent", with([](auto& t) { t[3].prev_hash[0] ^= 1; fx::seal(t[3]); }), f.inclusion(),
       fx::FakePow{}, chainproof::kBadLink},
      {"first header not on the anchor", with([](auto& t) { t[0].height = 2; }), f.inclusion(),
       fx::FakePow{}, chainproof::kBadLink},
      {"a mix that is not the computed one", with([](auto& t) { t[2].mix_hash[0] ^= 1; }),
       f.inclusion(), fx::FakePow{}, chainproof::kBadPow},
      {"no proof-of-work answer", f.tail(), f.inclusion(), nothing, chainproof::kBadPow},
      // The block is the fifth of ten: the headers after it are still verified.
      {"bad header after the block", with([](auto& t) { t[8].mix_hash[0] ^= 1; }), f.inclusion(),
       fx::FakePow{}, chainproof::kBadPow},
      {"block above the tail", f.tail(), inclusion_with([](auto& i) { i.height = 11; }),
       fx::FakePow{}, chainproof::kNotInTail},
      {"root differs at the height", f.tail(),
       inclusion_with([](auto& i) { i.merkle_root[0] ^= 1; }), fx::FakePow{},
       chainproof::kRootMismatch},
      {"branch does not reach the root", f.tail(), inclusion_with([](auto& i) { i.index = 1; }),
       fx::FakePow{}, chainproof::kBadInclusion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(verify(f, c.tail, c.inclusion, c.pow)), c.refusal);
  }
}

// Proving a run alone: the inclusion names the last header's Merkle root.
proof::MerkleInclusion run_inclusion(const std::vector<BlockHeader>& tail) {
  return {tail.back().merkle_root, {}, 0, tail.back().merkle_root, tail.back().height};
}

TEST(ChainProof, DifficultyRuleFromThe62ndTailHeader) {
  struct Case {
    const char* name;
    size_t tail;
    size_t changed;  // tail index whose bits change, or 0 for none
    uint32_t bits;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"62 headers by the rule", 62, 0, 0, "accepted"},
      {"61 headers, one off the rule", 61, 30, 0x1d07ffff, "accepted"},
      {"61 headers, the last off the rule", 61, 60, 0x1d0ffffe, "accepted"},
      {"the 62nd header off the rule", 62, 61, 0x1d0ffffe, chainproof::kDifficulty},
      {"the 70th header off the rule", 80, 69, 0x1d0ffffe, chainproof::kDifficulty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.tail, 0);
    if (c.changed) {
      f.chain[c.changed + 1].bits = c.bits;
      fx::relink(f.chain, c.changed + 1);
    }
    const auto tail = f.tail();
    EXPECT_EQ(refusal(verify(f, tail, run_inclusion(tail))), c.refusal);
  }
}

// From genesis a gateway could serve headers at a target near 2^256, where any nonce passes,
// and prove a made-up transaction at heights 1 to 61: such targets are refused before any
// proof-of-work check.
TEST(ChainProof, TargetsOutsideTheLimitAreRefusedBeforeProofOfWork) {
  struct Case {
    const char* name;
    uint32_t bits;
    std::string_view refusal;
    bool pow_reached;
  };
  const Case cases[] = {
      {"near 2^256", 0x2100ffff, chainproof::kAboveLimit, false},
      {"just easier than the limit", 0x1d100000, chainproof::kAboveLimit, false},
      {"zero target", 0x01003456, chainproof::kAboveLimit, false},
      {"the limit itself", headerchain::POW_LIMIT_BITS, "accepted", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(20, 7);
    for (size_t i = 1; i < f.chain.size(); ++i) f.chain[i].bits = c.bits;
    fx::relink(f.chain, 1);
    const fx::FakePow pow;
    EXPECT_EQ(refusal(verify(f, f.tail(), f.inclusion(), pow)), c.refusal);
    EXPECT_EQ(*pow.calls > 0, c.pow_reached);
  }
}

TEST(SpvSegment, StartsAtTheTrustedBlock) {
  const Fixture f(3, 0);  // the transaction sits in the trusted block itself
  const chainproof::Anchor trusted = f.anchor();
  const auto& chain = f.chain;
  auto inclusion_with = [&](auto&& change) {
    auto inclusion = f.inclusion();
    change(inclusion);
    return inclusion;
  };
  struct Case {
    const char* name;
    std::vector<BlockHeader> segment;
    proof::MerkleInclusion inclusion;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"at the trusted height: the branch alone", {chain[0]}, f.inclusion(), "accepted"},
      {"at the trusted height with a tail that would fail", chain, f.inclusion(), "accepted"},
      {"empty segment", {}, f.inclusion(), spv::kEmptySegment},
      {"another first block", {chain[1]}, f.inclusion(), spv::kNotAtAnchor},
      {"root differs at the trusted block", {chain[0]},
       inclusion_with([](auto& i) { i.merkle_root[1] ^= 1; }), spv::kAnchorRootMismatch},
      {"branch does not reach it", {chain[0]}, inclusion_with([](auto& i) { i.index = 2; }),
       chainproof::kBadInclusion},
      {"one header and a higher height", {chain[0]}, inclusion_with([](auto& i) { i.height = 1; }),
       chainproof::kNotInTail},
      // Above the trusted height the tail is proven with real KawPoW, which the generated
      // headers do not carry.
      {"higher height over the tail", chain, inclusion_with([](auto& i) { i.height = 2; }),
       chainproof::kBadPow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(spv::verify_inclusion_over_segment(trusted, c.segment, c.inclusion)),
              c.refusal);
  }
  chainproof::Anchor higher = trusted;
  higher.height = 1;
  EXPECT_EQ(refusal(spv::verify_inclusion_over_segment(higher, {chain.data(), 1}, f.inclusion())),
            spv::kBelowAnchor);
}

}  // namespace
