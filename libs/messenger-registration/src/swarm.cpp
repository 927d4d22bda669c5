#include "messenger_registration/swarm.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/canonical.h"
#include "blake3/blake3.h"
#include "blake3/shared_prefix.h"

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
    uint64_t lead;    // the score's first eight bytes, big-endian: most comparisons end there
    size_t position;  // among the candidates: the earlier of two equal scores ranks first
    bool chosen = false;
  };
  // Every score hashes the same bytes before the candidate's key, and a key of 32 bytes (every
  // placement id) behind its length makes a tail of one size: those are hashed a run at a time,
  // the shared blocks once and the tails side by side, for a mailbox placed over a roster of
  // many thousands. A key of another length is scored alone.
  constexpr size_t kKeyLen = 32;
  constexpr size_t kTailLen = 4 + kKeyLen;
  constexpr size_t kRun = 64;
  base::CanonicalWriter prefix;
  prefix.raw(kScoreDomain).bytes(base::as_bytes(chain_id)).bytes(base::as_bytes(mailbox));
  std::vector<Scored> ranked;
  ranked.reserve(candidates.size());
  std::array<uint8_t, kRun * kTailLen> tails;
  std::array<Score, kRun> run_scores;
  std::array<size_t, kRun> run_of;  // the ranked entry of each tail of the run
  size_t run = 0;
  auto score_run = [&] {
    blake3::hash_each_tail(prefix.view(), base::ByteView(tails.data(), run * kTailLen), kTailLen,
                           std::span(run_scores.data(), run));
    for (size_t i = 0; i < run; ++i) ranked[run_of[i]].score = run_scores[i];
    run = 0;
  };
  for (const auto& candidate : candidates) {
    if (candidate.relay_pubkey.empty()) continue;
    base::ByteView key = by_placement ? base::ByteView(candidate.placement_id)
                                      : base::ByteView(candidate.relay_pubkey);
    Scored scored{&candidate, {}, 0, ranked.size()};
    if (key.size() == kKeyLen) {
      uint8_t* tail = tails.data() + run * kTailLen;
      for (size_t b = 0; b < 4; ++b) tail[b] = uint8_t(kKeyLen >> (24 - 8 * b));
      std::memcpy(tail + 4, key.data(), kKeyLen);
      run_of[run++] = ranked.size();
    } else {
      scored.score = score(base::as_bytes(chain_id), key, base::as_bytes(mailbox));
    }
    ranked.push_back(scored);
    if (run == kRun) score_run();
  }
  score_run();
  for (auto& r : ranked) {
    r.lead = 0;
    for (size_t b = 0; b < 8; ++b) r.lead = (r.lead << 8) | r.score[b];
  }
  auto ahead = [](const Scored& a, const Scored& b) {
    if (a.lead != b.lead) return a.lead > b.lead;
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
      if (operators.full(e.operator_id) || providers.full(e.provider_id) || locations.full(e.geo)) {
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
