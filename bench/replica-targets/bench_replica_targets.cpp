// Choosing the replication targets of one admitted envelope over rosters of 1,000, 10,000 and
// 100,000 relays: the first envelope of a mailbox (its swarm placed over the whole roster), a
// mailbox seen before (its swarm remembered), and, as the baseline in the same process, the
// placement a client makes of one mailbox over the same relays.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "messenger_registration/swarm.h"
#include "messenger_relay_server/replication.h"
#include "messenger_relay_server/testing/placed_roster.h"

namespace {

using messenger_relay_server::PlacedRoster;

// A client's placement of a mailbox over the same relays, their entries built once.
void BM_ClientPlacement(benchmark::State& state) {
  PlacedRoster placed(size_t(state.range(0)));
  std::vector<messenger_registration::relays::RelayEndpoint> listed;
  for (const auto& peer : placed.peers()) {
    messenger_registration::relays::RelayEndpoint entry;
    entry.https = peer.endpoint_url;
    entry.relay_pubkey = base::from_hex(peer.identity_hex).value();
    entry.placement_id = placed.placements().by_identity_hex.at(peer.identity_hex);
    entry.operator_id = peer.diversity.operator_id;
    listed.push_back(std::move(entry));
  }
  uint64_t n = 0;
  for (auto _ : state) {
    auto swarm = messenger_registration::swarm::swarm_for_mailbox_scored_by(
        listed, "mailbox-" + std::to_string(n++), "testnet", true);
    benchmark::DoNotOptimize(swarm);
  }
}

// Every envelope to a mailbox not seen before.
void BM_FirstEnvelopeOfAMailbox(benchmark::State& state) {
  PlacedRoster placed(size_t(state.range(0)));
  const auto roster = placed.roster();
  uint64_t n = 0;
  for (auto _ : state) {
    auto targets =
        messenger_relay_server::replica_targets_for(roster, "mailbox-" + std::to_string(n++));
    benchmark::DoNotOptimize(targets);
  }
}

// Envelopes to a thousand mailboxes in turn, each placed before.
void BM_EnvelopeToAKnownMailbox(benchmark::State& state) {
  PlacedRoster placed(size_t(state.range(0)));
  const auto roster = placed.roster();
  for (int m = 0; m < 1000; ++m)
    messenger_relay_server::replica_targets_for(roster, "mailbox-" + std::to_string(m));
  uint64_t n = 0;
  for (auto _ : state) {
    auto targets = messenger_relay_server::replica_targets_for(
        roster, "mailbox-" + std::to_string(n++ % 1000));
    benchmark::DoNotOptimize(targets);
  }
}

BENCHMARK(BM_ClientPlacement)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstEnvelopeOfAMailbox)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvelopeToAKnownMailbox)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
