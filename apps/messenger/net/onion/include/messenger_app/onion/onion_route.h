// Onion routes of ghost mode: which candidate relays may form a route, the route of two or
// three of them with each hop's onion key as its relay announces it, and, for one mailbox,
// whether a request goes direct, along a route through the mailbox's swarm, or nowhere.
// Routes are built afresh on every call and no onion key is kept; what may outlive a call is which
// candidates gave no answer: an attempt's own (SilentRelays), and the half minute's memory of the
// thread that builds them (SilentCandidates, which an identity's messaging worker holds). Every failure ends in
// "no route", never an error. Blocking calls (one relay information request per candidate, the
// candidates side by side) on the caller's thread; each takes the caller's stop token.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "messenger_app/delivery/envelope_ttl.h"
#include "messenger_app/delivery/silent_relays.h"
#include "messenger_registration/onion.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

using messenger_registration::onion::OnionHop;

inline constexpr size_t kMaxRouteHops = messenger_registration::onion::kMaxHops;
inline constexpr size_t kMinRouteHops = 2;
// The lifetime of a route whose relays announce none, and the longest one.
inline constexpr uint32_t kMaxRouteTtlSecs = uint32_t(kMaxEnvelopeTtlSecs);

// The host of `base` (after the scheme, before any path, without its port or brackets) ends
// in ".onion", exactly in lower case.
bool hop_is_onion(std::string_view base);
// `base` starts with "https://" (exactly) or names a loopback host.
bool hop_is_tls_or_loopback(std::string_view base);

// The candidates that gave no answer to a route built on this thread in the last
// kSilentCandidateMemory, while an instance lives here (an identity's messaging worker holds one
// for its whole life): the routes built on the thread ask them last and do not wait for them once
// two others answered, until one answers again or its time is up. One cut off then costs the
// worker's routes one hedge, not one for each. Nothing else is kept: every candidate is still
// asked on every route. One instance per thread at a time, used by that thread only.
inline constexpr std::chrono::seconds kSilentCandidateMemory{30};
class SilentCandidates {
 public:
  SilentCandidates();
  ~SilentCandidates();
  SilentCandidates(const SilentCandidates&) = delete;
  SilentCandidates& operator=(const SilentCandidates&) = delete;

  // The instance of the calling thread, if any.
  static SilentCandidates* on_this_thread();
  bool contains(std::string_view base, std::chrono::steady_clock::time_point now) const;
  void silent(std::string_view base, std::chrono::steady_clock::time_point now);
  void answered(std::string_view base);

 private:
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> since_;
  SilentCandidates* outer_;  // the one this instance hides while it lives
};

struct OnionRoute {
  std::vector<OnionHop> hops;  // first hop first; the last one carries out the request
  uint32_t ttl_secs = kMaxRouteTtlSecs;
};

// A route over the first (at most three) of `bases` that answer, in their order, or nothing.
// The whole list is admitted first: under onion routing (`require_tls_hops`) every candidate
// must be TLS or loopback unless all are onion hosts and `allow_onion` is set; without it only
// such an all-onion list is admitted. One candidate is no route. A candidate whose client is
// refused, whose information request fails or whose onion key is not 64 hex digits is passed
// over for the next one; so is one still silent the transport's hedge (or twice the time the
// answers took) after two others answered. Fewer than two that answer is no route. The lifetime is
// the longest the hops announce, at most kMaxRouteTtlSecs. With `silent` (the relays of one
// attempt that gave no answer), the candidates it holds are asked last and not waited for once two
// others answered, and those that the route passed over (all without an answer, in a route of
// two) go into it.
std::optional<OnionRoute> build_onion_route_with_ttl(
    std::span<const std::string> bases, const messenger_relay_client::TransportConfig& transport,
    bool allow_onion, std::stop_token stop = {}, SilentRelays* silent = nullptr);
std::optional<std::vector<OnionHop>> build_onion_route(
    std::span<const std::string> bases, const messenger_relay_client::TransportConfig& transport,
    bool allow_onion, std::stop_token stop = {});

// The candidates again for the next attempt after a send along a route of `failed` hops went
// wrong somewhere behind its first hop: the others first, in their order, then the failed
// route's relays, in theirs, so that a fresh route is made of other relays where there are
// enough of them.
std::vector<std::string> candidates_after_failure(std::span<const std::string> bases,
                                                  std::span<const OnionHop> failed);

// How a request for one mailbox travels.
struct GhostPollRoute {
  struct Direct {};  // no onion routing: straight to the mailbox's relays
  struct Onion {
    std::vector<OnionHop> hops;
  };
  struct NoRoute {};  // onion routing demanded, but no route could be built
  std::variant<Direct, Onion, NoRoute> value;
};

// Direct (and kMaxRouteTtlSecs) without looking at the store or the network when the transport
// does not ask for onion routing; otherwise a route over the mailbox's swarm (onion hosts
// admitted when the transport uses a proxy; `silent` as build_onion_route_with_ttl takes it), or
// NoRoute with kMaxRouteTtlSecs.
std::pair<GhostPollRoute, uint32_t> ghost_poll_route_with_ttl(
    messenger_store::EncryptedDb& db, std::string_view mailbox,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop = {},
    SilentRelays* silent = nullptr);
GhostPollRoute ghost_poll_route(messenger_store::EncryptedDb& db, std::string_view mailbox,
                                const messenger_relay_client::TransportConfig& transport,
                                std::stop_token stop = {}, SilentRelays* silent = nullptr);

// A second route for a poll of the mailbox beside `first` (its ghost_poll_route), through the
// other members of the swarm: in their order from one drawn at random, without the first
// route's terminal. A relay that was down or cut off when an envelope came never holds it, and
// polls along `first` alone would never read it from the others; successive polls along these
// routes read every member in turn. Nothing without onion routing, without two other members,
// or when no such route can be built. `silent` as build_onion_route_with_ttl takes it.
std::optional<std::vector<OnionHop>> another_poll_route(
    messenger_store::EncryptedDb& db, std::string_view mailbox,
    const messenger_relay_client::TransportConfig& transport, std::span<const OnionHop> first,
    std::stop_token stop = {}, SilentRelays* silent = nullptr);

}  // namespace messenger_app::messaging
