#include "messenger_app/onion/onion_route.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "base/encoding.h"
#include "core_crypto/random.h"
#include "messenger_app/delivery/fan_out.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_relay_client/base_address.h"

namespace messenger_app::messaging {
namespace {

constexpr std::string_view kOnionSuffix = ".onion";

thread_local SilentCandidates* t_silent_candidates = nullptr;
constexpr size_t kOnionKeyHexSize = 2 * messenger_registration::onion::kKeySize;

// The hop of one candidate, with the lifetime its relay announces (0: none).
std::optional<std::pair<OnionHop, uint64_t>> ask_hop(
    const std::string& base, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop) {
  auto client = swarm_routing::relay_client(base, transport);
  if (!client) return std::nullopt;
  auto info = client->relay_info(std::move(stop));
  if (!info || !info->onion_pubkey || info->onion_pubkey->size() != kOnionKeyHexSize)
    return std::nullopt;
  auto key = base::from_hex_fixed<messenger_registration::onion::kKeySize>(*info->onion_pubkey);
  if (!key) return std::nullopt;
  return std::pair{OnionHop{base, *key}, info->message_ttl_secs};
}

}  // namespace

SilentCandidates::SilentCandidates() : outer_(t_silent_candidates) { t_silent_candidates = this; }

SilentCandidates::~SilentCandidates() { t_silent_candidates = outer_; }

SilentCandidates* SilentCandidates::on_this_thread() { return t_silent_candidates; }

bool SilentCandidates::contains(std::string_view base,
                                std::chrono::steady_clock::time_point now) const {
  auto found = since_.find(base);
  return found != since_.end() && now - found->second < kSilentCandidateMemory;
}

void SilentCandidates::silent(std::string_view base, std::chrono::steady_clock::time_point now) {
  since_.insert_or_assign(std::string(base), now);
}

void SilentCandidates::answered(std::string_view base) {
  if (auto found = since_.find(base); found != since_.end()) since_.erase(found);
}

bool hop_is_onion(std::string_view base) {
  constexpr std::string_view kSchemeEnd = "://";
  std::string_view host = base;
  if (size_t scheme = host.find(kSchemeEnd); scheme != host.npos) {
    host.remove_prefix(scheme + kSchemeEnd.size());
    host = host.substr(0, host.find(kSchemeEnd));
  }
  host = host.substr(0, host.find('/'));
  if (size_t port = host.rfind(':'); port != host.npos) host = host.substr(0, port);
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return host.ends_with(kOnionSuffix);
}

bool hop_is_tls_or_loopback(std::string_view base) {
  return base.starts_with("https://") || messenger_relay_client::base_is_loopback(base);
}

std::optional<OnionRoute> build_onion_route_with_ttl(
    std::span<const std::string> bases, const messenger_relay_client::TransportConfig& transport,
    bool allow_onion, std::stop_token stop, SilentRelays* silent) {
  if (bases.empty()) return std::nullopt;
  auto all = [&](bool (*test)(std::string_view)) {
    return std::all_of(bases.begin(), bases.end(),
                       [&](const std::string& base) { return test(base); });
  };
  // The whole list is judged, not only the hops that will be used: a cleartext onion address
  // next to a relay that is not an onion service never makes a route.
  const bool all_onion = allow_onion && all(hop_is_onion);
  if (!all_onion && !(transport.require_tls_hops && all(hop_is_tls_or_loopback)))
    return std::nullopt;
  if (bases.size() < 2) return std::nullopt;

  // The candidates that gave no answer to an earlier route of the same attempt or, lately, of
  // this thread go last, and are not waited for once two others answered: a relay cut off costs
  // one hedge, not one for every route.
  SilentCandidates* memory = SilentCandidates::on_this_thread();
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::string> ordered(bases.begin(), bases.end());
  const size_t fresh = size_t(
      std::stable_partition(ordered.begin(), ordered.end(),
                            [&](const std::string& base) {
                              return !(silent && silent->contains(base)) &&
                                     !(memory && memory->contains(base, now));
                            }) -
      ordered.begin());

  // A candidate that does not answer (killed, cut off, no key) gives its place to the next one:
  // one relay of the swarm that is down must not leave the mailbox without any route. Every
  // candidate is asked at once; the route is settled once the first kMaxRouteHops that answer
  // are known with none before them still silent, or after the transport's hedge once the two
  // a route needs answered: a candidate cut off costs at most the hedge, also when the swarm has
  // no third one that answers (through a proxy its stall would be 20 s).
  using Hop = std::pair<OnionHop, uint64_t>;
  const auto settled = [fresh](const std::vector<std::optional<Hop>>& hops,
                               const std::vector<bool>& finished) {
    size_t answered = 0;
    for (size_t i = 0; i < hops.size() && answered < kMaxRouteHops; ++i) {
      if (!finished[i]) return i >= fresh && answered >= kMinRouteHops;
      if (hops[i]) ++answered;
    }
    return answered == kMaxRouteHops;
  };
  const std::vector<std::optional<Hop>> hops = fan_out::ask_all_hedged_until<Hop>(
      ordered.size(), kMinRouteHops, messenger_relay_client::transport_timeouts(transport).hedge,
      [&](size_t i, std::stop_token ask_stop) { return ask_hop(ordered[i], transport, ask_stop); },
      settled, stop);
  OnionRoute route;
  std::vector<uint64_t> announced;
  size_t last = 0;  // past the last hop taken
  for (size_t i = 0; i < hops.size() && route.hops.size() < kMaxRouteHops; ++i) {
    if (!hops[i]) continue;
    route.hops.push_back(hops[i]->first);
    announced.push_back(hops[i]->second);
    last = i + 1;
  }
  // The candidates passed over on the way, or all without an answer in a short route, gave none.
  const size_t passed = route.hops.size() < kMaxRouteHops ? hops.size() : last;
  for (size_t i = 0; i < hops.size(); ++i) {
    if (hops[i]) {
      if (memory) memory->answered(ordered[i]);
    } else if (i < passed && !stop.stop_requested()) {
      if (silent) silent->add(ordered[i]);
      if (memory) memory->silent(ordered[i], now);
    }
  }
  if (route.hops.size() < kMinRouteHops || stop.stop_requested()) return std::nullopt;
  route.ttl_secs = uint32_t(fold_announced_ttl(std::move(announced)));
  return route;
}

std::optional<std::vector<OnionHop>> build_onion_route(
    std::span<const std::string> bases, const messenger_relay_client::TransportConfig& transport,
    bool allow_onion, std::stop_token stop) {
  auto route = build_onion_route_with_ttl(bases, transport, allow_onion, std::move(stop));
  if (!route) return std::nullopt;
  return std::move(route->hops);
}

std::vector<std::string> candidates_after_failure(std::span<const std::string> bases,
                                                  std::span<const OnionHop> failed) {
  auto used = [&](const std::string& base) {
    return std::any_of(failed.begin(), failed.end(),
                       [&](const OnionHop& hop) { return hop.base == base; });
  };
  std::vector<std::string> ordered;
  ordered.reserve(bases.size());
  std::copy_if(bases.begin(), bases.end(), std::back_inserter(ordered),
               [&](const std::string& base) { return !used(base); });
  std::copy_if(bases.begin(), bases.end(), std::back_inserter(ordered), used);
  return ordered;
}

std::pair<GhostPollRoute, uint32_t> ghost_poll_route_with_ttl(
    messenger_store::EncryptedDb& db, std::string_view mailbox,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop,
    SilentRelays* silent) {
  if (!transport.require_tls_hops)
    return {GhostPollRoute{GhostPollRoute::Direct{}}, kMaxRouteTtlSecs};
  auto bases = swarm_routing::swarm_bases(db, mailbox, transport.use_proxy)
                   .value_or(std::vector<std::string>{});
  auto route =
      build_onion_route_with_ttl(bases, transport, transport.use_proxy, std::move(stop), silent);
  if (!route) return {GhostPollRoute{GhostPollRoute::NoRoute{}}, kMaxRouteTtlSecs};
  return {GhostPollRoute{GhostPollRoute::Onion{std::move(route->hops)}}, route->ttl_secs};
}

GhostPollRoute ghost_poll_route(messenger_store::EncryptedDb& db, std::string_view mailbox,
                                const messenger_relay_client::TransportConfig& transport,
                                std::stop_token stop, SilentRelays* silent) {
  return ghost_poll_route_with_ttl(db, mailbox, transport, std::move(stop), silent).first;
}

std::optional<std::vector<OnionHop>> another_poll_route(
    messenger_store::EncryptedDb& db, std::string_view mailbox,
    const messenger_relay_client::TransportConfig& transport, std::span<const OnionHop> first,
    std::stop_token stop, SilentRelays* silent) {
  if (!transport.require_tls_hops || first.empty()) return std::nullopt;
  auto bases = swarm_routing::swarm_bases(db, mailbox, transport.use_proxy)
                   .value_or(std::vector<std::string>{});
  // The first route's terminal stays out, so that this one ends on another member.
  std::erase(bases, first.back().base);
  if (bases.size() < 2) return std::nullopt;
  std::array<uint8_t, 4> draw{};
  core_crypto::random::generate_random_bytes(draw);
  const uint32_t start = uint32_t(draw[0]) << 24 | uint32_t(draw[1]) << 16 |
                         uint32_t(draw[2]) << 8 | uint32_t(draw[3]);
  std::rotate(bases.begin(), bases.begin() + std::ptrdiff_t(start % bases.size()), bases.end());
  auto route =
      build_onion_route_with_ttl(bases, transport, transport.use_proxy, std::move(stop), silent);
  if (!route) return std::nullopt;
  return std::move(route->hops);
}

}  // namespace messenger_app::messaging
