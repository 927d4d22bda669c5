#include "messenger_registration/swarm.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/canonical.h"
#include "blake3/blake3.h"

namespace messenger_registration::swarm {

namespace {

constexpr std::string_view kScoreDomain = "Tavrin/swarm/hrw/v1";

// How many chosen members hold each value of one diversity dimension.
class Tally {
 public:
  bool full(const std::optional<std::string>& value) const {
    return value && count(*value) >= kDiversityCap;
  }
  void add(const std::optional<std::string>& value) {
    if (!value) return;
    for (auto& [held, n] : counts_) {
      if (held == *value) {
        ++n;
        return;
      }
    }
    counts_.emplace_back(*value, 1);
  }

 private:
  size_t count(const std::string& value) const {
    for (const auto& [held, n] : counts_) {
      if (held == value) return n;
    }
    return 0;
  }
  std::vector<std::pair<std::string, size_t>> counts_;
};

}  // namespace

Score score(base::ByteView chain_id, base::ByteView key, base::ByteView mailbox) {
  base::CanonicalWriter w;
  w.raw(kScoreDomain).bytes(chain_id).bytes(mailbox).bytes(key);
  return blake3::hash(w.view());
}

std::vector<const relays::RelayEndpoint*> swarm_for_mailbox_scored_by(
    std::span<const relays::RelayEndpoint> candidates, std::string_view mailbox,
    std::string_view chain_id, bool by_placement) {
  struct Scored {
    const relays::RelayEndpoint* endpoint;
    Score score;
    bool chosen = false;
  };
  std::vector<Scored> ranked;
  for (const auto& candidate : candidates) {
    if (candidate.relay_pubkey.empty()) continue;
    base::ByteView key = by_placement ? base::ByteView(candidate.placement_id)
                                      : base::ByteView(candidate.relay_pubkey);
    ranked.push_back({&candidate, score(base::as_bytes(chain_id), key, base::as_bytes(mailbox))});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });

  std::vector<const relays::RelayEndpoint*> swarm;
  Tally operators, providers, locations;
  for (auto& r : ranked) {
    if (swarm.size() == kSwarmSize) break;
    const auto& e = *r.endpoint;
    if (operators.full(e.operator_id) || providers.full(e.provider_id) || locations.full(e.geo)) {
      continue;
    }
    r.chosen = true;
    swarm.push_back(&e);
    operators.add(e.operator_id);
    providers.add(e.provider_id);
    locations.add(e.geo);
  }
  for (const auto& r : ranked) {
    if (swarm.size() == kSwarmSize) break;
    if (!r.chosen) swarm.push_back(r.endpoint);
  }
  return swarm;
}

}  // namespace messenger_registration::swarm
