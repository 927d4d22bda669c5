// Replication's sending side: the signed request (frozen against Python's cryptography), the
// allowlist, the targets and copies read from the environment, and whole runs against fake
// peers on loopback with short delays.
#include "messenger_relay_server/replication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "core_crypto/testing/fixed_keys.h"
#include "http/testing/loopback_server.h"
#include "messenger_registration/swarm.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/replication_run.h"
#include "messenger_relay_server/testing/env_guard.h"
#include "messenger_relay_server/testing/placed_roster.h"

namespace messenger_relay_server {
namespace {

namespace proto = messenger_relay_protocol;
using namespace std::chrono_literals;

constexpr std::string_view kPeerKeyHex =
    "03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8";
constexpr std::string_view kSignatureHex =
    "17504e9de0df78b583fb86fc7931c6bcc8142fadf84e4df7c18948357e2272b737ed98d4607e891e2637541ec"
    "def0a64f79586343b0ce93ae47cc3ced1d9b805";

using base::testing::filled;
using core_crypto::testing::counting_key;

proto::Envelope example_envelope() {
  proto::Envelope envelope;
  envelope.header = {3, 7, "env-1", "mbx", {1, 2, 3}, 1024, 86400};
  envelope.payload.sealed_blob.assign(5, 0x42);
  return envelope;
}

TEST(ReplicationSignature, MatchesTheFrozenSignatureAndVerifies) {
  auto request = signed_replicate(example_envelope(), 1700000000, counting_key());
  EXPECT_EQ(base::to_hex(request.peer_pubkey), kPeerKeyHex);
  EXPECT_EQ(base::to_hex(request.sig), kSignatureHex);
  EXPECT_TRUE(verify_replicate_sig(request));
}

TEST(ReplicationSignature, AnyChangeOrWrongSizeFailsTheCheck) {
  const auto good = signed_replicate(example_envelope(), 1700000000, counting_key());
  struct Case {
    const char* name;
    void (*change)(ReplicateRequest&);
  } cases[] = {
      {"sealed blob byte", [](ReplicateRequest& r) { r.envelope.payload.sealed_blob[4] ^= 1; }},
      {"hint", [](ReplicateRequest& r) { r.expires_at_hint += 1; }},
      {"header ttl", [](ReplicateRequest& r) { r.envelope.header.ttl_secs += 1; }},
      {"header mailbox", [](ReplicateRequest& r) { r.envelope.header.recipient_mailbox = "mby"; }},
      {"31-byte key", [](ReplicateRequest& r) { r.peer_pubkey.pop_back(); }},
      {"63-byte signature", [](ReplicateRequest& r) { r.sig.pop_back(); }},
      {"another key", [](ReplicateRequest& r) { r.peer_pubkey[0] ^= 1; }},
      {"empty key", [](ReplicateRequest& r) { r.peer_pubkey.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplicateRequest changed = good;
    c.change(changed);
    EXPECT_FALSE(verify_replicate_sig(changed));
  }
}

TEST(ReplicationAllowlist, FromTheEnvironmentTrimmedAndLowered) {
  EnvGuard env;
  std::string upper(64, 'A'), lower(64, 'b');
  env.set("TAVRIN_RELAY_REPLICA_ALLOWLIST", "  " + upper + " ,, " + lower);
  EXPECT_EQ(replica_allowlist({}), (std::vector<std::string>{std::string(64, 'a'), lower}));
  env.unset("TAVRIN_RELAY_REPLICA_ALLOWLIST");
  EXPECT_TRUE(replica_allowlist({}).empty());
}

TEST(ReplicationAllowlist, AVerifiedRosterWinsAndLeavesThisRelayOut) {
  EnvGuard env;
  env.set("TAVRIN_RELAY_REPLICA_ALLOWLIST", std::string(64, 'c'));
  ReplicaRoster roster;
  roster.verified_members = [] {
    return std::optional<std::vector<std::array<uint8_t, 32>>>({filled(1), filled(2)});
  };
  roster.own_identity_hex = [] { return std::optional<std::string>(base::to_hex(filled(1))); };
  EXPECT_EQ(replica_allowlist(roster), (std::vector<std::string>{base::to_hex(filled(2))}));
  // Only this relay on the roster: nobody, and the environment is not asked.
  roster.verified_members = [] {
    return std::optional<std::vector<std::array<uint8_t, 32>>>({filled(1)});
  };
  EXPECT_TRUE(replica_allowlist(roster).empty());
}

TEST(ReplicationTargets, AllowedAcceptedPeersElseTheConfiguredPeers) {
  EnvGuard env;
  env.set("TAVRIN_RELAY_REPLICA_PEERS", " http://127.0.0.1:1 ,, http://127.0.0.1:2 ");
  EXPECT_EQ(replica_targets({}),
            (std::vector<ReplicaTarget>{{"http://127.0.0.1:1", std::nullopt},
                                        {"http://127.0.0.1:2", std::nullopt}}));
  ReplicaRoster roster;
  roster.verified_members = [] {
    return std::optional<std::vector<std::array<uint8_t, 32>>>({filled(2), filled(3)});
  };
  roster.accepted_peers = [] {
    return std::vector<AcceptedPeer>{{base::to_hex(filled(3)), "https://c.example", {}, {}},
                                     {base::to_hex(filled(4)), "https://d.example", {}, {}},
                                     {base::to_hex(filled(2)), "", {}, {}}};
  };
  EXPECT_EQ(replica_targets(roster),
            (std::vector<ReplicaTarget>{{"https://c.example", std::nullopt}}));
  // No accepted peer matches: back to the configured ones.
  roster.accepted_peers = [] { return std::vector<AcceptedPeer>{}; };
  EXPECT_EQ(replica_targets(roster).size(), 2u);
}

// Thirty relays in one roster, three operators among them: a copy of a mailbox's envelope goes
// to the mailbox's other swarm members, in swarm order, as a client places the swarm over its
// relay list; a relay outside the mailbox's swarm sends to the whole swarm; a peer with no
// placement, or off the allowlist, is never a target; without placements, acceptance order.
TEST(ReplicationTargets, TheMailboxsOtherSwarmMembersWhereTheRosterPlacesThem) {
  constexpr size_t kRelays = 30;
  auto key_of = [](size_t i) { return filled(uint8_t(i + 1)); };
  auto url_of = [](size_t i) { return "https://r" + std::to_string(i) + ".example"; };
  auto operator_of = [](size_t i) { return "op-" + std::to_string(i % 3); };
  auto placements = std::make_shared<RosterPlacements>();
  placements->chain_id = "testnet";
  // What a client's relay list says of the same relays, listed in another order.
  std::vector<messenger_registration::relays::RelayEndpoint> listed;
  for (size_t i = kRelays; i-- > 0;) {
    std::array<uint8_t, 32> place = filled(uint8_t(0x80 + i));
    place[0] = uint8_t(i * 7);
    if (i != 29) placements->by_identity_hex[base::to_hex(key_of(i))] = place;
    messenger_registration::relays::RelayEndpoint entry;
    entry.label = "r" + std::to_string(i);
    entry.https = url_of(i);
    entry.operator_id = operator_of(i);
    entry.relay_pubkey.assign(key_of(i).begin(), key_of(i).end());
    entry.placement_id = place;
    // The list, made from the same roster, names neither the relay it does not place nor the
    // one it does not hold.
    if (i != 29 && i != 28) listed.push_back(std::move(entry));
  }

  ReplicaRoster roster;
  roster.verified_members = [&] {
    std::vector<std::array<uint8_t, 32>> members;
    for (size_t i = 0; i < kRelays; ++i) {
      if (i != 28) members.push_back(key_of(i));  // relay 28 is accepted but off the roster
    }
    return std::optional(members);
  };
  roster.accepted_peers = [&] {
    std::vector<AcceptedPeer> peers;
    for (size_t i = 1; i < kRelays; ++i) {
      peers.push_back({base::to_hex(key_of(i)), url_of(i), {}, {}, {operator_of(i), {}, {}}});
    }
    return peers;
  };
  roster.own_identity_hex = [&] { return std::optional(base::to_hex(key_of(0))); };
  roster.placements = [&] { return std::shared_ptr<const RosterPlacements>(placements); };
  roster.own_diversity = {operator_of(0), {}, {}};

  size_t own_swarms = 0;
  for (int m = 0; m < 60; ++m) {
    const std::string mailbox = "mailbox-" + std::to_string(m);
    SCOPED_TRACE(mailbox);
    std::vector<ReplicaTarget> expected;
    bool ours = false;
    for (const auto* member : messenger_registration::swarm::swarm_for_mailbox_scored_by(
             listed, mailbox, "testnet", true)) {
      if (member->https == url_of(0)) {
        ours = true;
      } else {
        expected.push_back({member->https, std::nullopt});
      }
    }
    own_swarms += ours;
    EXPECT_EQ(replica_targets_for(roster, mailbox), expected);
  }
  // Both kinds of mailbox came up: those this relay serves and those it does not.
  EXPECT_GT(own_swarms, 0u);
  EXPECT_LT(own_swarms, 60u);

  // Before the roster's placements are known, or while this relay has none, the accepted
  // peers in acceptance order.
  roster.placements = [] { return std::shared_ptr<const RosterPlacements>(); };
  EXPECT_EQ(replica_targets_for(roster, "mailbox-0"), replica_targets(roster));
  roster.placements = [&] { return std::shared_ptr<const RosterPlacements>(placements); };
  roster.own_identity_hex = [] { return std::optional(std::string(64, 'f')); };
  EXPECT_EQ(replica_targets_for(roster, "mailbox-0"), replica_targets(roster));
  EXPECT_EQ(replica_targets(roster).size(), kRelays - 2);
}

// Ten thousand relays, the roster's generation counted: each mailbox's targets are the swarm a
// client places over the same relays, on its first envelope and on the next; a roster change is
// seen at the next generation, and until the generation moves the remembered swarm stands.
TEST(ReplicationTargets, ARosterOfTenThousandPlacesEachMailboxAsAClientDoes) {
  PlacedRoster placed(10000);
  const ReplicaRoster roster = placed.roster();
  auto client_swarm = [&](std::string_view mailbox) {
    std::vector<messenger_registration::relays::RelayEndpoint> listed;
    auto member = [&](const std::string& hex, std::string url, const PlacementDiversity& at) {
      messenger_registration::relays::RelayEndpoint entry;
      entry.https = std::move(url);
      entry.relay_pubkey = base::from_hex(hex).value();
      entry.placement_id = placed.placements().by_identity_hex.at(hex);
      entry.operator_id = at.operator_id;
      listed.push_back(std::move(entry));
    };
    member(base::to_hex(placed.members().front()), "", roster.own_diversity);
    for (const auto& peer : placed.peers()) {
      member(peer.identity_hex, peer.endpoint_url, peer.diversity);
    }
    std::vector<ReplicaTarget> expected;
    for (const auto* chosen : messenger_registration::swarm::swarm_for_mailbox_scored_by(
             listed, mailbox, "testnet", true)) {
      if (!chosen->https.empty()) expected.push_back({chosen->https, std::nullopt});
    }
    return expected;
  };
  for (int m = 0; m < 100; ++m) {
    const std::string mailbox = "mailbox-" + std::to_string(m);
    SCOPED_TRACE(mailbox);
    const std::vector<ReplicaTarget> expected = client_swarm(mailbox);
    EXPECT_EQ(replica_targets_for(roster, mailbox), expected);
    EXPECT_EQ(replica_targets_for(roster, mailbox), expected);
  }
  EXPECT_TRUE(replica_allowed(roster, placed.peers().back().identity_hex));
  EXPECT_FALSE(replica_allowed(roster, base::to_hex(placed.members().front())));
  EXPECT_EQ(replica_target_count(roster), placed.peers().size());

  // The first target of a mailbox leaves: unseen until the generation moves, then replaced.
  const std::vector<ReplicaTarget> before = replica_targets_for(roster, "mailbox-0");
  ASSERT_FALSE(before.empty());
  std::erase_if(placed.peers(), [&](const AcceptedPeer& peer) {
    return peer.endpoint_url == before.front().base_url;
  });
  EXPECT_EQ(replica_targets_for(roster, "mailbox-0"), before);
  // A roster that derives at most once an hour keeps what it derived a moment ago.
  ReplicaRoster hourly = placed.roster();
  hourly.rederive_after = std::chrono::hours(1);
  hourly.placement_cell = roster.placement_cell;
  placed.move_generation();
  EXPECT_EQ(replica_targets_for(hourly, "mailbox-0"), before);
  EXPECT_EQ(replica_targets_for(roster, "mailbox-0"), client_swarm("mailbox-0"));
  EXPECT_NE(replica_targets_for(roster, "mailbox-0"), before);
  EXPECT_EQ(replica_target_count(roster), placed.peers().size());
}

// Where the relay derives beside its callers, an envelope that finds the roster moved is sent
// to the targets held while the derivation anew runs on a thread of its own (held up here until
// the test lets it go), and the next envelopes go to the fresh targets once it is done.
TEST(ReplicationTargets, ADerivationAnewRunsBesideTheEnvelopesThatKeepTheTargetsHeld) {
  PlacedRoster placed(200);
  ReplicaRoster roster = placed.roster();
  roster.derive_beside_callers = true;
  const std::vector<ReplicaTarget> before = replica_targets_for(roster, "mailbox-0");
  ASSERT_FALSE(before.empty());

  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> derivations{0};
  roster.accepted_peers = [&placed, &derivations, opened] {
    ++derivations;
    opened.wait();
    return placed.peers();
  };
  std::erase_if(placed.peers(), [&](const AcceptedPeer& peer) {
    return peer.endpoint_url == before.front().base_url;
  });
  placed.move_generation();
  auto held = std::async(std::launch::async, [&] {
    return std::pair(replica_targets_for(roster, "mailbox-0"),
                     replica_targets_for(roster, "mailbox-0"));
  });
  const bool at_once = held.wait_for(10s) == std::future_status::ready;
  gate.set_value();
  ASSERT_TRUE(at_once) << "an envelope waited for the derivation";
  EXPECT_EQ(held.get(), std::pair(before, before));

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (replica_targets_for(roster, "mailbox-0") == before &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  const std::vector<ReplicaTarget> after = replica_targets_for(roster, "mailbox-0");
  EXPECT_NE(after, before);
  EXPECT_EQ(std::ranges::count(after, before.front()), 0);
  EXPECT_EQ(derivations.load(), 1);
}

TEST(ReplicationCopies, FactorFromTheEnvironment) {
  EnvGuard env;
  struct Case {
    std::optional<std::string> factor;
    size_t candidates;
    uint64_t copies;
  } cases[] = {
      {std::nullopt, 5, 2}, {"1", 5, 0}, {"0", 5, 2},  {"many", 5, 2},
      {"+3", 5, 2},         {"5", 5, 4}, {"10", 3, 3}, {"3", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor.value_or("unset"));
    if (c.factor) {
      env.set("TAVRIN_RELAY_REPLICATION_FACTOR", *c.factor);
    } else {
      env.unset("TAVRIN_RELAY_REPLICATION_FACTOR");
    }
    EXPECT_EQ(replication_copies(c.candidates), c.copies);
  }
}

TEST(ReplicationBudgetSize, FromTheEnvironmentWithinItsBounds) {
  EnvGuard env;
  struct Case {
    std::optional<std::string> value;
    uint64_t size;
  } cases[] = {{std::nullopt, 128}, {"0", 128}, {"x", 128}, {"+7", 7}, {"99999999", 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("unset"));
    if (c.value) {
      env.set("TAVRIN_RELAY_REPLICATION_MAX_INFLIGHT", *c.value);
    } else {
      env.unset("TAVRIN_RELAY_REPLICATION_MAX_INFLIGHT");
    }
    EXPECT_EQ(replication_max_inflight(), c.size);
  }
}

// A fake peer that answers each request with the next status of its script (the last one
// repeating) and counts what it was sent.
class FakePeer {
 public:
  explicit FakePeer(std::vector<int> statuses, std::chrono::milliseconds stall = 0ms)
      : statuses_(std::move(statuses)),
        server_([this, stall](http::testing::Connection& connection) {
          if (connection.read_request().empty()) return;
          size_t turn = requests_.fetch_add(1);
          // A stalling peer answers late unless the sender hangs up first.
          if (stall.count() > 0 && connection.wait_for_hang_up(stall)) return;
          int status = statuses_[std::min(turn, statuses_.size() - 1)];
          std::string body =
              status == 200 ? R"({"stored":true,"duplicate":false})" : R"({"error":"no"})";
          if (status == 299) {
            status = 200;
            body = R"({"stored":false,"duplicate":true})";
          }
          connection.write(
              http::testing::http_response(status, body, "Content-Type: application/json\r\n"));
        }) {}

  ReplicaTarget target() const { return {server_.base(), std::nullopt}; }
  size_t requests() const { return requests_.load(); }

 private:
  std::vector<int> statuses_;
  std::atomic<size_t> requests_{0};
  http::testing::LoopbackServer server_;
};

struct CounterSnapshot {
  std::array<uint64_t, 8> values{};
  static CounterSnapshot now() {
    CounterSnapshot s;
    for (size_t i = 0; i < 8; ++i) s.values[i] = counters().replication[i].load();
    return s;
  }
  // runs, wanted, accepted, short, retries, failures, no mailbox, dropped
  std::array<uint64_t, 8> since(const CounterSnapshot& before) const {
    std::array<uint64_t, 8> d{};
    for (size_t i = 0; i < 8; ++i) d[i] = values[i] - before.values[i];
    return d;
  }
};

RunReport run(std::vector<ReplicaTarget> targets, uint64_t copies, ReplicationBudget& budget,
              RunSettings settings = {20ms, 5000ms}) {
  std::promise<RunReport> ended;
  auto report = ended.get_future();
  start_replication_run(
      std::move(targets), signed_replicate(example_envelope(), 1700000000, counting_key()),
      std::nullopt, copies, budget, settings, [&ended](const RunReport& r) { ended.set_value(r); });
  EXPECT_EQ(report.wait_for(20s), std::future_status::ready);
  return report.get();
}

TEST(ReplicationRun, RetryableAnswerIsRetriedOnceOnTheSamePeer) {
  ReplicationBudget budget(8);
  FakePeer flaky({503, 200});
  auto before = CounterSnapshot::now();
  RunReport report = run({flaky.target()}, 1, budget);
  EXPECT_EQ(report.accepted, 1u);
  EXPECT_FALSE(report.short_run);
  EXPECT_EQ(flaky.requests(), 2u);
  EXPECT_EQ(CounterSnapshot::now().since(before),
            (std::array<uint64_t, 8>{1, 1, 1, 0, 1, 0, 0, 0}));
  EXPECT_EQ(budget.available(), 8u);
}

TEST(ReplicationRun, TwoRetryableAnswersFailThePeerAndTheNextIsTried) {
  ReplicationBudget budget(8);
  FakePeer down({503});
  FakePeer duplicate({299});
  auto before = CounterSnapshot::now();
  RunReport report = run({down.target(), duplicate.target()}, 1, budget);
  EXPECT_EQ(down.requests(), 2u);
  EXPECT_EQ(report.accepted, 1u);  // a duplicate counts as a delivered copy
  EXPECT_FALSE(report.short_run);
  EXPECT_EQ(CounterSnapshot::now().since(before),
            (std::array<uint64_t, 8>{1, 1, 1, 0, 1, 1, 0, 0}));
}

TEST(ReplicationRun, NoMailboxMovesOnWithoutRetryAndIsNotShort) {
  ReplicationBudget budget(8);
  FakePeer without({404});
  auto before = CounterSnapshot::now();
  RunReport report = run({without.target()}, 1, budget);
  EXPECT_EQ(without.requests(), 1u);
  EXPECT_EQ(report.accepted, 0u);
  EXPECT_FALSE(report.short_run);
  EXPECT_EQ(CounterSnapshot::now().since(before),
            (std::array<uint64_t, 8>{1, 1, 0, 0, 0, 0, 1, 0}));
}

TEST(ReplicationRun, RefusalFailsThePeerAtOnceAndTheRunIsShort) {
  ReplicationBudget budget(8);
  FakePeer refusing({403});
  RunReport report = run({refusing.target()}, 1, budget);
  EXPECT_EQ(refusing.requests(), 1u);
  EXPECT_EQ(report.peer_failures, 1u);
  EXPECT_TRUE(report.short_run);
}

TEST(ReplicationRun, EachWorkerDeliversAtMostOneCopy) {
  ReplicationBudget budget(8);
  FakePeer a({200}), b({200}), c({200});
  RunReport report = run({a.target(), b.target(), c.target()}, 3, budget);
  EXPECT_EQ(report.accepted, 3u);
  EXPECT_EQ(a.requests() + b.requests() + c.requests(), 3u);
}

TEST(ReplicationRun, CopiesWithoutBudgetAreDroppedAndTheRunIsShort) {
  ReplicationBudget budget(1);
  auto held = budget.try_acquire();
  FakePeer peer({200});
  auto before = CounterSnapshot::now();
  RunReport report = run({peer.target(), peer.target()}, 2, budget);
  EXPECT_EQ(report.budget_dropped, 2u);
  EXPECT_TRUE(report.short_run);
  EXPECT_EQ(peer.requests(), 0u);
  EXPECT_EQ(CounterSnapshot::now().since(before),
            (std::array<uint64_t, 8>{1, 2, 0, 1, 0, 0, 0, 2}));
}

TEST(ReplicationRun, TheRunLimitStopsASilentPeer) {
  constexpr std::chrono::milliseconds kSilence = 10s;
  ReplicationBudget budget(1);
  FakePeer silent({200}, kSilence);
  auto started = std::chrono::steady_clock::now();
  RunReport report = run({silent.target()}, 1, budget, {20ms, 200ms});
  EXPECT_LT(std::chrono::steady_clock::now() - started, kSilence / 2);  // not waiting for the peer
  EXPECT_TRUE(report.timed_out);
  EXPECT_TRUE(report.short_run);
  EXPECT_EQ(report.accepted, 0u);
  EXPECT_EQ(budget.available(), 1u);  // the stopped worker gave its permit back
}

}  // namespace
}  // namespace messenger_relay_server
