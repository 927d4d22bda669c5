// The chain-first path end to end over a generated roster: a gateway's roster answers
// recomputed against the coinbase attestation, the claims of two sources, and every offered
// relay's descriptor checked against its TREP anchor, give the swarm that the placement rule
// computes from the roster alone; each step broken on its own is refused with its own text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "messenger_gateway_client/roster_boundary.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/verified_roster.h"
#include "messenger_registration/bootstrap_handshake.h"

namespace {

namespace gw = messenger_gateway_client;
namespace bh = messenger_registration::bootstrap_handshake;
namespace bootstrap = messenger_registration::bootstrap;
namespace fixture = messenger_registration::testing;
namespace mailbox_pair = messenger_registration::mailbox_pair;
namespace roster = messenger_registration::roster;
namespace testing_gw = messenger_gateway_client::testing;

// Both constants go into run()'s handshake and into expected_swarm(), so the two swarms being
// compared are placed for the same chain label and the same mailbox.
constexpr std::string_view kChain = "tavrin-test";
constexpr std::string_view kMailbox = "a-fresh-profile's-mailbox";

// Selects which answers run() decodes. Boundary reads only the boundary answer, so a case that
// damages snapshot, registry or v2 must stay on SnapshotAndRegistry or its change has no effect.
enum class Source { SnapshotAndRegistry, Boundary };

// What a fresh profile gathers: one gateway's answers, the chain's coinbase and an anchor
// relay's claim. A case changes any of it before the path runs.
struct ChainFirst {
  // Must stay the first member: initialisers run in declaration order, and the answers, the claim
  // and the height below are all built from it. They are built once, so replacing chain afterwards
  // leaves them as they were.
  fixture::RosterChain chain = fixture::roster_chain({.members = 5, .anchored = true});
  Source source = Source::SnapshotAndRegistry;
  // Only the genesis the answers are checked against. Changing it leaves the answers bound to the
  // fixture's own genesis.
  roster::Hash32 genesis = fixture::test_genesis();
  gw::RawRosterSnapshot snapshot = testing_gw::snapshot_answer(chain);
  gw::RosterRegistry registry = testing_gw::registry_answer(chain);
  gw::roster_v2::RawRosterV2 v2 = testing_gw::roster_v2_answer(chain);
  testing_gw::BoundaryAnswer boundary = testing_gw::boundary_answer(chain);
  // Copied from the attestation, so it agrees with the gateway's claim until a case changes one of
  // its fields.
  bootstrap::RosterClaim anchor_relay_claim{"anchor relay", chain.attestation.roster_epoch,
                                            chain.attestation.root,
                                            chain.attestation.snapshot_height};
  // The height at which the handshake judges descriptor expiry; no earlier step of run() reads it.
  uint64_t height = chain.height + 60;
  // Does nothing by default, so run() can call it without testing for an empty function.
  std::function<void(std::vector<bh::RelayEntry>&)> change_entries = [](auto&) {};

  // The swarm, or the first refusal as the user would read it.
  base::Result<bh::HandshakeOutcome, std::string> run() const {
    // The steps fail with different error types; turning each one into text lets run() return a
    // single kind of refusal that a case can compare word for word.
    const auto shown = [](const gw::GatewayError& e) { return gw::display(e); };
    // Each branch below fills both optionals or returns, so the code after the branches
    // dereferences them without another check.
    std::optional<gw::VerifiedRosterMembers> verified;
    std::optional<gw::roster_v2::RosterV2> roster_answer;
    if (source == Source::SnapshotAndRegistry) {
      // The answers are written out as JSON and read back, so a case's change to a struct passes
      // through the same parser as a gateway's reply.
      auto read = gw::RosterSnapshot::from_wire(base::as_bytes(testing_gw::to_json(snapshot)));
      if (!read) return base::fail(shown(read.error()));
      const auto rows =
          gw::RosterRegistry::from_wire(base::as_bytes(testing_gw::to_json(registry)));
      if (!rows) return base::fail(shown(rows.error()));
      // Rebuilds the roster leaves and root from snapshot and registry before the v2 answer is
      // even parsed, so a leaf or root mismatch is reported ahead of any fault in v2.
      auto members =
          gw::roster_members_verified_from_parts(*read, *rows, genesis, fixture::test_networks());
      if (!members) return base::fail(shown(members.error()));
      verified = std::move(*members);
      auto answer = gw::roster_v2::RosterV2::from_wire(base::as_bytes(testing_gw::to_json(v2)));
      if (!answer) return base::fail(shown(answer.error()));
      roster_answer = std::move(*answer);
    } else {
      // Here the genesis goes into the parser itself, and one call yields both the verified
      // members and the roster. A wrong genesis is therefore refused while reading.
      auto answer = gw::roster_boundary::RosterBoundaryAnswer::from_wire(
          base::as_bytes(testing_gw::to_json(boundary)), genesis, fixture::test_networks());
      if (!answer) return base::fail(shown(answer.error()));
      verified = std::move(answer->verified);
      roster_answer = std::move(answer->roster);
    }
    // Ties the two halves together for either source: the placements the roster answer states must
    // be those of the members just verified. Without it a changed placement_id would go straight
    // into the entries.
    if (auto placed = verified->check_placements(*roster_answer); !placed) {
      return base::fail(shown(placed.error()));
    }
    // Up to here the answers were only held against each other and the genesis. The attestation is
    // read from the chain's coinbase, which no gateway answer supplies.
    const auto attestation =
        roster::attestation_from_anchored_coinbase(chain.coinbase, chain.txid, false);
    if (!attestation) return base::fail(std::string(attestation.error()));
    if (auto covered = verified->verify_attestation(*attestation); !covered) {
      return base::fail(std::string(covered.error()));
    }
    // The gateway's claim carries the root rebuilt from its members, not the one it published. The
    // order of the claims is also the order of the sources in the outcome.
    const std::vector<bootstrap::RosterClaim> claims = {
        {"gateway", roster_answer->roster_epoch, verified->rebuilt_root(),
         static_cast<uint64_t>(roster_answer->snapshot_height)},
        anchor_relay_claim};

    std::vector<bh::RelayEntry> entries;
    for (const auto& member : roster_answer->members) {
      std::optional<messenger_registration::descriptor::DescriptorAnchor> anchor;
      // A member without an anchor goes on with an empty optional; only an anchor that is present
      // but cannot be read ends the run here.
      if (member.trep_anchor) {
        auto read = member.trep_anchor->descriptor_anchor(member.placement.relay_id);
        if (!read) return base::fail(read.error());
        anchor = std::move(*read);
      }
      // Descriptors come from the fixture by the member's roster index, so a member dropped from
      // the answer does not shift the others onto wrong descriptors. An index past the end throws
      // instead of giving a refusal.
      const auto& d = chain.descriptors.at(member.placement.index);
      auto entry = bh::RelayEntry::from_roster_member(d, member.placement, std::move(anchor));
      if (!entry) return base::fail(bh::display(entry.error()));
      entries.push_back(std::move(*entry));
    }
    // Applied to finished entries right before the handshake, so a case can offer what the steps
    // above would not build, such as entry 0 in two slots: five entries, but only four distinct
    // relays.
    change_entries(entries);
    auto outcome = bh::handshake(claims, entries, height, kChain, kMailbox);
    if (!outcome) return base::fail(bh::display(outcome.error()));
    return std::move(*outcome);
  }
};

// The five relays as the placement rule puts the mailbox on the generated roster.
std::vector<mailbox_pair::RelayPlacement> expected_swarm(const fixture::RosterChain& chain) {
  // Built from the generated members alone, without any gateway answer, so it is an independent
  // value to hold run()'s swarm against.
  std::vector<mailbox_pair::RelayPlacement> all;
  for (const auto& m : chain.members_v2) {
    all.push_back(
        {base::Bytes(m.relay_id.begin(), m.relay_id.end()), roster::trst_placement_v2(m)});
  }
  std::vector<mailbox_pair::RelayPlacement> out;
  // The placement rule hands back pointers, so the placements are copied out while the vector they
  // were chosen from is still alive.
  for (const auto* p : mailbox_pair::swarm_by_placement(kChain, kMailbox, all)) out.push_back(*p);
  return out;
}

TEST(ChainFirstPath, GivesTheSwarmThePlacementRuleComputes) {
  // Both sources must lead to the same outcome, since each path is compared with values taken from
  // its own chain fixture.
  for (const auto source : {Source::SnapshotAndRegistry, Source::Boundary}) {
    ChainFirst path;
    path.source = source;
    const auto outcome = path.run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->swarm, expected_swarm(path.chain));
    EXPECT_EQ(outcome->roster_root, path.chain.attestation.root);
    EXPECT_EQ(outcome->roster_epoch, path.chain.attestation.roster_epoch);
    EXPECT_EQ(outcome->snapshot_height, path.chain.attestation.snapshot_height);
    EXPECT_EQ(outcome->sources, (std::vector<std::string>{"gateway", "anchor relay"}));
  }
}

TEST(ChainFirstPath, EachBrokenStepIsRefusedWithItsOwnText) {
  const std::string recomputation = "the gateway's roster did not survive recomputation: ";
  // Refusals about a descriptor name the relay by its public key in hex, which is generated, so
  // the expected text has to be computed from the path under test.
  const auto relay0 = [](const ChainFirst& p) {
    return base::to_hex(p.chain.descriptors[0].descriptor.relay_pubkey);
  };
  // Each row changes one thing in a fresh path. The text is a function of the changed path because
  // some refusals quote keys or epochs from it.
  const struct {
    std::string_view name;
    std::function<void(ChainFirst&)> change;
    std::function<std::string(const ChainFirst&)> text;
  } cases[] = {
      {"answers of a chain with another genesis", [](ChainFirst& p) { p.genesis[7] ^= 1; },
       [&](const ChainFirst&) {
         // The genesis is part of what a leaf is rebuilt from, so one flipped bit shows up as a
         // leaf mismatch rather than as a genesis error.
         return recomputation + "a rebuilt roster leaf is not the leaf the gateway published";
       }},
      {"a boundary answer of a chain with another genesis",
       [](ChainFirst& p) {
         p.source = Source::Boundary;
         p.genesis[7] ^= 1;
       },
       [&](const ChainFirst&) {
         // The same flipped bit as in the first case, but the boundary reader compares the binding
         // directly and so answers with a different text.
         return recomputation + "the boundary leaves are bound to another genesis";
       }},
      {"a registry row that rebuilds another leaf",
       [](ChainFirst& p) { p.registry.relays[3].trep->port = 1; },
       [&](const ChainFirst&) {
         return recomputation + "a rebuilt roster leaf is not the leaf the gateway published";
       }},
      {"a shifted root",
       [](ChainFirst& p) {
         auto& root = p.snapshot.merkle_root_internal;
         // Moves the first byte's two hex digits to the end. The length and the alphabet stay
         // valid, so the answer still parses and only the comparison with the rebuilt root can
         // fail.
         root = root.substr(2) + root.substr(0, 2);
       },
       [&](const ChainFirst&) {
         return recomputation + "the rebuilt roster root is not the root the gateway published";
       }},
      {"a coinbase that attests one member more (the answers stay those of the roster)",
       [](ChainFirst& p) {
         // The answers and the anchor relay's claim were already built from the first chain, so
         // only the coinbase, its txid and the descriptors come from the broken one.
         p.chain = fixture::roster_chain(
             {.members = 5, .anchored = true, .broken = fixture::RosterBreak::CountOff});
       },
       [](const ChainFirst&) {
         return std::string("member count does not match the committed count");
       }},
      {"a placement that is not the committed one",
       [](ChainFirst& p) { p.v2.members[2].placement.placement_id = std::string(64, '7'); },
       [&](const ChainFirst&) {
         // Sixty-four sevens are well-formed hex, so parsing succeeds and the refusal comes from
         // comparing with the committed placement.
         return recomputation + "placement_id differs from committed v2 preimage";
       }},
      {"an expired descriptor", [](ChainFirst& p) { p.height = 20001; },
       [&](const ChainFirst& p) {
         // Height 20001 is one past the limit of 20000 that the text quotes, the smallest height
         // that fails the comparison.
         return "дескриптор реле " + relay0(p) + ": дескриптор истёк: высота 20001 > 20000";
       }},
      {"a descriptor the anchor does not name",
       [](ChainFirst& p) { p.v2.members[0].trep_anchor->anchor_hash = std::string(64, 'a'); },
       [&](const ChainFirst& p) {
         return "дескриптор реле " + relay0(p) + ": хеш дескриптора не совпал с якорем в цепи";
       }},
      {"a relay offered without its placement",
       [](ChainFirst& p) {
         // An entry that reaches the handshake without a placement makes it refuse the whole set.
         // When the placement is missing in the v2 answer instead, that member is left out earlier
         // and the run ends with four relays where five are needed.
         p.change_entries = [](auto& entries) { entries[1].placement_id.reset(); };
       },
       [](const ChainFirst& p) {
         return "у реле " + base::to_hex(p.chain.descriptors[1].descriptor.relay_pubkey) +
                " нет placement_id — размещение по нему невозможно";
       }},
      {"a member the answer sets aside for its missing placement",
       [](ChainFirst& p) { p.v2.members[4].placement.placement_id.reset(); },
       [](const ChainFirst&) { return std::string("принятых реле 4, а рою нужно 5"); }},
      {"an anchor relay that claims another root",
       [](ChainFirst& p) { p.anchor_relay_claim.root[0] ^= 1; },
       [](const ChainFirst& p) {
         // The inner text comes from the library's own display, so this row fixes the kind of
         // disagreement and the order of the two sources, not the wording.
         return "ростер не принят: " +
                bootstrap::display({bootstrap::AgreementError::Kind::RootDiffers, "gateway",
                                    p.chain.attestation.roster_epoch, "anchor relay"});
       }},
      {"a relay offered twice in place of a fifth",
       [](ChainFirst& p) { p.change_entries = [](auto& entries) { entries[4] = entries[0]; }; },
       [](const ChainFirst&) { return std::string("принятых реле 4, а рою нужно 5"); }},
  };
  for (const auto& c : cases) {
    // A new path for each row, so no change carries over into the next case.
    ChainFirst path;
    c.change(path);
    const auto got = path.run();
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.text(path)) << c.name;
  }
}

}  // namespace
