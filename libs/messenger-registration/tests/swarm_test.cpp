#include "messenger_registration/swarm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "messenger_registration/mailbox_id.h"
#include "messenger_registration/mailbox_pair.h"

namespace {

namespace swarm = messenger_registration::swarm;
namespace mailbox_pair = messenger_registration::mailbox_pair;
using messenger_registration::relays::RelayEndpoint;

using base::testing::filled;

RelayEndpoint candidate(uint8_t placement, std::optional<std::string> op = std::nullopt,
                        std::optional<std::string> provider = std::nullopt,
                        std::optional<std::string> geo = std::nullopt) {
  RelayEndpoint e;
  e.label = "r" + std::to_string(placement);
  e.relay_pubkey = base::Bytes(32, 0x41);
  e.placement_id = filled(placement);
  e.operator_id = std::move(op);
  e.provider_id = std::move(provider);
  e.geo = std::move(geo);
  return e;
}

// Positions in `candidates` of the chosen members, in the order chosen.
std::vector<size_t> positions(const std::vector<RelayEndpoint>& candidates,
                              const std::vector<const RelayEndpoint*>& chosen) {
  std::vector<size_t> out;
  for (const auto* e : chosen) out.push_back(static_cast<size_t>(e - candidates.data()));
  return out;
}

// Seven candidates of operator "op-a" with placements 32 x 01 to 32 x 07 and one of "op-b" with
// 32 x 08; scores for chain "testnet" and mailbox "mailbox-2" from b3sum.
std::vector<RelayEndpoint> seven_of_one_operator() {
  std::vector<RelayEndpoint> candidates;
  for (uint8_t i = 1; i <= 7; ++i) candidates.push_back(candidate(i, "op-a"));
  candidates.push_back(candidate(8, "op-b"));
  return candidates;
}

TEST(SwarmScore, MatchesAnIndependentHash) {
  const char* expected[] = {
      "ed8c91785e4aa853daddcb3cd96de0e7a358494c127ffd7021437072d8d117b3",
      "652d2515c2401a9602299f8dad097d51733f3ea51d0ddea3c244e24ae112b69c",
      "7418f6e4443848264da1abc677464c0390abc2ab889b2cfef9b8539444fdc98b",
      "fcdf4abe4aa9e5ca62c3c51a7afe3fb779f62bf8a30d6c8dc53626e7200f2957",
      "a46c5139f5e294c8775b95a29606fe5f61520240e964bc681407c094a8dd83cc",
      "ccd813634d117db305f06db40b6336920f6d3c1fdeb50c8732f33717d71b0441",
      "a471b0408655317a206c0d4777858f4d3bd3c8e22b6ef15418609d1a8bf8f357",
      "3361ea2e881bb9e2ce37ea267aea387030dd030b8b02bfc8009e79692ebc9b6a",
  };
  for (uint8_t i = 0; i < 8; ++i) {
    auto key = filled(uint8_t(i + 1));
    EXPECT_EQ(
        base::to_hex(swarm::score(base::as_bytes("testnet"), key, base::as_bytes("mailbox-2"))),
        expected[i]);
  }
}

TEST(SwarmScore, EveryByteAndItsPositionCount) {
  auto key = filled(1);
  auto base_score = swarm::score(base::as_bytes("testnet"), key, base::as_bytes("mbx"));
  EXPECT_NE(swarm::score(base::as_bytes("testneT"), key, base::as_bytes("mbx")), base_score);
  EXPECT_NE(swarm::score(base::as_bytes("testnet"), key, base::as_bytes("mbX")), base_score);
  auto other_key = key;
  other_key[31] ^= 1;
  EXPECT_NE(swarm::score(base::as_bytes("testnet"), other_key, base::as_bytes("mbx")), base_score);
  // The length prefixes keep a byte moved from the chain id to the mailbox apart.
  EXPECT_NE(swarm::score(base::as_bytes("testne"), key, base::as_bytes("tmbx")), base_score);
  // Key and mailbox are hashed in the other order than they are passed.
  EXPECT_NE(swarm::score(base::as_bytes("testnet"), base::as_bytes("mbx"), key), base_score);
}

TEST(Swarm, DiversityCapThenFillInScoreOrder) {
  struct Case {
    const char* name;
    std::vector<RelayEndpoint> candidates;
    const char* mailbox;
    const char* chain_id;
    std::vector<size_t> chosen;
  };
  // Ranked by b3sum: 3 0 5 6 4 2 1 7; the cap keeps two of op-a, then op-b, then the fill.
  std::vector<Case> cases{
      {"seven of one operator", seven_of_one_operator(), "mailbox-2", "testnet", {3, 0, 7, 5, 6}},
  };
  std::vector<RelayEndpoint> mixed{
      candidate(0x10, "a", "h1", "de"),
      candidate(0x11, "a", "h2", "de"),
      candidate(0x12, std::nullopt, "h1", "fi"),
      candidate(0x13, "b", "h1"),
      candidate(0x14, "b", std::nullopt, "de"),
      candidate(0x15, "c", "h2", "fi"),
      candidate(0x16),
      candidate(0x17, "c", "h3", "de"),
      candidate(0x99),
  };
  mixed.back().relay_pubkey.clear();  // never chosen, whatever its placement scores
  // Ranked 4 0 6 2 1 3 5 7: 1 is skipped for a third "de", 3 for a third "h1".
  cases.push_back({"provider and location caps", mixed, "mixed-0", "ttav-closed", {4, 0, 6, 2, 5}});
  // Ranked 5 7 4 2 0 3 1 6: 0 is skipped for a third "de".
  cases.push_back({"location cap", mixed, "mixed-1", "ttav-closed", {5, 7, 4, 2, 3}});
  cases.push_back({"nobody to choose", {}, "mixed-0", "testnet", {}});
  // 32 x 01 scores above 32 x 02 (the first two scores above).
  cases.push_back(
      {"fewer than five", {candidate(1), candidate(2)}, "mailbox-2", "testnet", {0, 1}});
  cases.push_back(
      {"only keyless candidates", {mixed.back(), mixed.back()}, "mixed-0", "ttav-closed", {}});
  for (const auto& c : cases) {
    auto chosen = swarm::swarm_for_mailbox_scored_by(c.candidates, c.mailbox, c.chain_id, true);
    EXPECT_EQ(positions(c.candidates, chosen), c.chosen) << c.name;
  }
}

// The swarm by its definition: every candidate scored, all of them ranked (equal scores in list
// order), the caps applied along the ranking, then the fill in ranking order.
std::vector<size_t> defined_swarm(const std::vector<RelayEndpoint>& candidates,
                                  std::string_view mailbox) {
  std::vector<std::pair<swarm::Score, size_t>> ranked;
  for (size_t i = 0; i < candidates.size(); ++i) {
    ranked.push_back({swarm::score(base::as_bytes(std::string_view("testnet")),
                                   candidates[i].placement_id, base::as_bytes(mailbox)),
                      i});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<size_t> chosen;
  std::map<std::string, size_t> held;
  auto full = [&](const std::string& dimension, const std::optional<std::string>& value) {
    return value && held[dimension + *value] >= swarm::kDiversityCap;
  };
  for (const auto& [score, i] : ranked) {
    const auto& e = candidates[i];
    if (chosen.size() == swarm::kSwarmSize) break;
    if (full("o", e.operator_id) || full("p", e.provider_id) || full("g", e.geo)) continue;
    chosen.push_back(i);
    for (auto [dimension, value] :
         {std::pair{"o", e.operator_id}, {"p", e.provider_id}, {"g", e.geo}}) {
      if (value) ++held[dimension + *value];
    }
  }
  for (const auto& [score, i] : ranked) {
    if (chosen.size() == swarm::kSwarmSize) break;
    if (std::ranges::find(chosen, i) == chosen.end()) chosen.push_back(i);
  }
  return chosen;
}

// Four hundred mailboxes over 300 candidates, their operators spread widely, over two (the caps
// leave the best few short) or all one: the swarm is the one its definition gives.
TEST(Swarm, ManyCandidatesPlaceAsTheDefinitionDoes) {
  for (size_t operators : {size_t(60), size_t(2), size_t(1)}) {
    std::vector<RelayEndpoint> candidates;
    for (size_t i = 0; i < 300; ++i) {
      RelayEndpoint e = candidate(uint8_t(i), "op-" + std::to_string(i % operators));
      e.placement_id[1] = uint8_t(i >> 8);
      candidates.push_back(std::move(e));
    }
    for (int m = 0; m < 400; ++m) {
      const std::string mailbox = "mailbox-" + std::to_string(m);
      SCOPED_TRACE(std::to_string(operators) + " operators, " + mailbox);
      auto chosen = swarm::swarm_for_mailbox_scored_by(candidates, mailbox, "testnet", true);
      EXPECT_EQ(positions(candidates, chosen), defined_swarm(candidates, mailbox));
    }
  }
}

TEST(Swarm, EqualPlacementsKeepListOrder) {
  std::vector<RelayEndpoint> candidates{candidate(5), candidate(5), candidate(5)};
  candidates[0].label = "first";
  auto chosen = swarm::swarm_for_mailbox_scored_by(candidates, "m", "testnet", true);
  EXPECT_EQ(positions(candidates, chosen), (std::vector<size_t>{0, 1, 2}));
}

TEST(Swarm, WithoutThePlacementFlagTheRelayKeyScores) {
  std::vector<RelayEndpoint> candidates;
  for (uint8_t i = 0; i < 7; ++i) {
    candidates.push_back(candidate(uint8_t(0x10 + i)));
    candidates.back().relay_pubkey = base::Bytes(32, uint8_t(0x50 + i));
  }
  // From b3sum over the same inputs, once keyed by relay_pubkey and once by placement_id.
  EXPECT_EQ(positions(candidates,
                      swarm::swarm_for_mailbox_scored_by(candidates, "by-key", "testnet", false)),
            (std::vector<size_t>{4, 0, 5, 1, 2}));
  EXPECT_EQ(positions(candidates,
                      swarm::swarm_for_mailbox_scored_by(candidates, "by-key", "testnet", true)),
            (std::vector<size_t>{0, 3, 6, 5, 4}));
}

TEST(SwarmByPlacement, FiveBestWithoutCapOrDrops) {
  std::vector<mailbox_pair::RelayPlacement> candidates;
  for (uint8_t i = 0; i < 7; ++i) candidates.push_back({{}, filled(uint8_t(0x20 + i))});
  auto chosen = mailbox_pair::swarm_by_placement("chain-genesis", "handshake-mailbox", candidates);
  std::vector<size_t> at;
  for (const auto* c : chosen) at.push_back(static_cast<size_t>(c - candidates.data()));
  // b3sum ranks 6 5 3 4 0 1 2; an empty relay id is no reason to drop a candidate.
  EXPECT_EQ(at, (std::vector<size_t>{6, 5, 3, 4, 0}));
  EXPECT_EQ(mailbox_pair::swarm_by_placement("a", "b", std::span(candidates).first(2)).size(), 2u);
}

// HKDF-SHA256 from Python's cryptography: identity key 32 x 05, pair roots 32 x 06 and 32 x 07.
constexpr const char* kMailboxId =
    "0391257d69c746b073de27dfb635bb03210a7b4940286cb24de20838a7504152";
constexpr const char* kPair6[] = {
    "a2263c53d19da32e93213f4fc84036038e9a9df973ee9a733d350b57f749d315",
    "2c073df0b86465bb65fac2b50cb7f09b311c79653d1428a9453349d74d5a9389",
    "6a97247e94adc8af47f4bb9abd49dae3462d7b01ab3b478ed8ffb790dfd87b06",
};
constexpr const char* kPair7[] = {
    "ad1d5f1bb3051b9f874268e29ed6c6d7b45e94b37ab84c4b8451233cb552fdad",
    "75305a3f7351f934da40a4d66c36281d022b72a9a6f6ea0c3f829d9985784690",
    "e9da2b97f96af84f9d461afb08fbafa7239ec36dcdd3c74ab3c5629c3846e67c",
};

TEST(MailboxPlan, NamesAndListenEpochs) {
  auto identity = filled(5);
  auto root6 = filled(6);
  auto root7 = filled(7);
  using mailbox_pair::MailboxPlan;
  struct Case {
    const char* name;
    MailboxPlan plan;
    MailboxPlan expected;
  };
  const Case cases[] = {
      {"first contact", MailboxPlan::first_contact(identity), {kMailboxId, {kMailboxId}, false}},
      {"genesis", MailboxPlan::for_pair(root6, 0), {kPair6[0], {kPair6[0]}, true}},
      {"last block of epoch 0",
       MailboxPlan::for_pair(root6, 10'079),
       {kPair6[0], {kPair6[0]}, true}},
      {"first block of epoch 1",
       MailboxPlan::for_pair(root6, 10'080),
       {kPair6[1], {kPair6[1], kPair6[0]}, true}},
      {"race at 20,160",
       MailboxPlan::for_pair_during_race(root6, root7, 20'160),
       {kPair6[2], {kPair6[2], kPair6[1], kPair7[2], kPair7[1]}, true}},
      {"race in epoch 0",
       MailboxPlan::for_pair_during_race(root7, root6, 5),
       {kPair7[0], {kPair7[0], kPair6[0]}, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.plan, c.expected) << c.name;
  }
  EXPECT_EQ(messenger_registration::mailbox_id::derive_mailbox_id(identity), kMailboxId);
}

}  // namespace
