#include "messenger_app/first_contact/relay_list_adoption.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>

#include "base/canonical.h"
#include "base/log.h"
#include "json/codec.h"
#include "messenger_app/relay_coordinator/relay_list_ingest.h"
#include "messenger_app/relay_coordinator/relay_settings.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_registration/relays.h"
#include "messenger_store/kv.h"

namespace messenger_app::first_contact {

using messenger_registration::relays::SignedRelayListV2;
using relay_coordinator::SyncOutcome;

namespace {

struct Candidate {
  base::ByteView body;
  uint64_t epoch;
  uint32_t version;
  size_t endpoints;

  std::tuple<uint64_t, uint32_t> rank() const { return {epoch, version}; }
};

uint16_t capped(size_t count) {
  return uint16_t(std::min<size_t>(count, std::numeric_limits<uint16_t>::max()));
}

bool same_bytes(base::ByteView a, base::ByteView b) { return std::ranges::equal(a, b); }

std::optional<Candidate> verified_candidate(base::ByteView body, base::ByteView root,
                                            std::string_view network, int64_t now, uint64_t floor) {
  auto list = wire_json::from_json<SignedRelayListV2>(body);
  if (!list) return std::nullopt;
  auto endpoints = list->verify(root, network, now, floor);
  if (!endpoints) return std::nullopt;
  return Candidate{body, list->epoch, list->list.version, endpoints->size()};
}

base::Bytes confirmations_of(const ListAdoption::Adopted& adopted) {
  base::CanonicalWriter out;
  out.u64(adopted.epoch)
      .u32(adopted.version)
      .u16(adopted.agreeing)
      .u16(adopted.verified)
      .u8(adopted.split ? 1 : 0);
  return out.take();
}

}  // namespace

std::vector<std::string> entry_points(messenger_store::EncryptedDb& db, int64_t now) {
  std::vector<std::string> out;
  auto endpoints = swarm_routing::verified_relay_list_v2_now(db, now);
  if (!endpoints) return out;
  for (const auto& endpoint : *endpoints) {
    std::string_view base = endpoint.https;
    while (base.ends_with('/')) base.remove_suffix(1);
    if (base.empty() || std::ranges::find(out, base) != out.end()) continue;
    out.emplace_back(base);
  }
  return out;
}

ListAdoption adopt_best_of(messenger_store::EncryptedDb& db, std::span<const base::Bytes> bodies,
                           std::string_view network, int64_t now) {
  const auto root = swarm_routing::pinned_root(db);
  if (!root) return {ListAdoption::Refusal::NoPinnedRoot};
  const uint64_t floor = swarm_routing::stored_epoch(db);

  std::vector<Candidate> candidates;
  for (const base::Bytes& body : bodies) {
    if (auto candidate = verified_candidate(body, *root, network, now, floor))
      candidates.push_back(*candidate);
  }
  if (candidates.empty()) return {ListAdoption::Refusal::NothingVerified};

  const auto best_rank =
      std::ranges::max(candidates, {}, [](const Candidate& c) { return c.rank(); }).rank();
  std::vector<const Candidate*> best;
  for (const Candidate& candidate : candidates) {
    if (candidate.rank() == best_rank) best.push_back(&candidate);
  }

  // The first copy whose group of byte-identical copies is the largest; a later group must be
  // strictly larger to win.
  const Candidate* adopted = nullptr;
  size_t agreeing = 0;
  bool split = false;
  for (const Candidate* copy : best) {
    size_t group = size_t(std::ranges::count_if(
        best, [&](const Candidate* other) { return same_bytes(other->body, copy->body); }));
    if (group > agreeing) {
      adopted = copy;
      agreeing = group;
    }
    split = split || !same_bytes(copy->body, best.front()->body);
  }

  relay_coordinator::RelaySettings settings{.network = std::string(network)};
  SyncOutcome outcome = relay_coordinator::ingest_relay_list(db, adopted->body, settings, now);
  if (outcome != SyncOutcome::Updated && outcome != SyncOutcome::UpToDate)
    return {ListAdoption::Refusal::NotStored};

  ListAdoption::Adopted answer{.epoch = adopted->epoch,
                               .endpoints = adopted->endpoints,
                               .version = adopted->version,
                               .agreeing = capped(agreeing),
                               .verified = capped(candidates.size()),
                               .split = split};
  // The coordinator has stored the list by now: answering anything but Adopted would have the
  // refresh hand another body to the coordinator over the one just stored.
  auto written = messenger_store::put_blob(db, kConfirmationsKey, confirmations_of(answer));
  if (!written) {
    base::diag("lan", "relay list epoch " + std::to_string(answer.epoch) + " version " +
                          std::to_string(answer.version) +
                          " adopted, but its confirmations were not stored: " +
                          messenger_store::display(written.error()));
  }
  return {answer};
}

}  // namespace messenger_app::first_contact
