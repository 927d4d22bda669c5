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
    size_t position;  // among the candidates: the earlier of two equal scores ranks first
    bool chosen = false;
  };
  // What every score hashes before the candidate's key is written once; each score then costs
  // one hash of a short buffer, for a mailbox placed over a roster of many thousands.
  base::CanonicalWriter prefix;
  prefix.raw(kScoreDomain).bytes(base::as_bytes(chain_id)).bytes(base::as_bytes(mailbox));
  base::Bytes input = prefix.view();
  const size_t key_at = input.size();
  std::vector<Scored> ranked;
  ranked.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    if (candidate.relay_pubkey.empty()) continue;
    base::ByteView key = by_placement ? base::ByteView(candidate.placement_id)
                                      : base::ByteView(candidate.relay_pubkey);
    input.resize(key_at);
    for (int shift = 24; shift >= 0; shift -= 8) input.push_back(uint8_t(key.size() >> shift));
    input.insert(input.end(), key.begin(), key.end());
    ranked.push_back({&candidate, blake3::hash(input), ranked.size()});
  }
  auto ahead = [](const Scored& a, const Scored& b) {
    return a.score != b.score ? a.score > b.score : a.position < b.position;
  };

  // The best few in order are almost always enough for the diversity caps; only when they are
  // not is the whole ranking sorted.
  const size_t head = std::min(ranked.size(), kSwarmSize * 8);
  std::partial_sort(ranked.begin(), ranked.begin() + long(head), ranked.end(), ahead);
  auto choose = [&](size_t within) {
    std::vector<const relays::RelayEndpoint*> swarm;
    Tally operators, providers, locations;
    for (size_t i = 0; i < within; ++i) {
      auto& r = ranked[i];
      r.chosen = false;
      if (swarm.size() == kSwarmSize) continue;
      const auto& e = *r.endpoint;
      if (operators.full(e.operator_id) || providers.full(e.provider_id) ||
          locations.full(e.geo)) {
        continue;
      }
      r.chosen = true;
      swarm.push_back(&e);
      operators.add(e.operator_id);
      providers.add(e.provider_id);
      locations.add(e.geo);
    }
    return swarm;
  };
  std::vector<const relays::RelayEndpoint*> swarm = choose(head);
  if (swarm.size() < kSwarmSize && head < ranked.size()) {
    std::sort(ranked.begin() + long(head), ranked.end(), ahead);
    swarm = choose(ranked.size());
  }
  for (const auto& r : ranked) {
    if (swarm.size() == kSwarmSize) break;
    if (!r.chosen) swarm.push_back(r.endpoint);
  }
  return swarm;
}

}  // namespace messenger_registration::swarm
