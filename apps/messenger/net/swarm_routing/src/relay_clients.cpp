#include "messenger_app/swarm_routing/relay_clients.h"

#include <list>
#include <mutex>

#include "base/utf8.h"
#include "messenger_relay_client/base_address.h"

namespace messenger_app::swarm_routing {

namespace rc = messenger_relay_client;

namespace {

// The clients made so far, by base and transport, the last used first. A client asked for
// again is a copy of the kept one and shares its connection pool, so that one send after
// another reuses the open connection to each relay instead of connecting anew every time.
class KeptClients {
 public:
  template <class Make>
  base::Result<rc::RelayClient, rc::RelayConnectRefused> get_or_make(
      std::string_view base, const rc::TransportConfig& transport, Make make) {
    std::lock_guard lock(mutex_);
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
      if (kept->base != base || kept->transport != transport) continue;
      kept_.splice(kept_.begin(), kept_, kept);
      return kept->client;
    }
    auto made = make();
    if (!made) return made;
    kept_.push_front({std::string(base), transport, *made});
    if (kept_.size() > kMaxKept) kept_.pop_back();
    return made;
  }

 private:
  // Each kept client may hold a few idle connections.
  static constexpr size_t kMaxKept = 64;
  struct Kept {
    std::string base;
    rc::TransportConfig transport;
    rc::RelayClient client;
  };
  std::mutex mutex_;
  std::list<Kept> kept_;  // guarded by mutex_
};

KeptClients& kept_clients() {
  // Never destroyed: clients may still be made while the process exits.
  static auto* kept = new KeptClients;
  return *kept;
}

}  // namespace

PinDecision pin_decision(std::string_view base, const std::optional<RelayTlsPin>& transport_pin) {
  std::string_view trimmed = base::trim(base);
  auto host = rc::base_host(trimmed);
  bool onion = host && host->size() >= 6 && host->ends_with(".onion");
  bool local = onion || rc::base_is_loopback(trimmed);
  if (trimmed.size() >= 7 && trimmed.starts_with("http://")) {
    if (local) return {PinDecision::Unpinned{}};
    return {PinDecision::Refused{rc::PinRefusedNotHttps{}}};
  }
  std::optional<RelayTlsPin> pin = transport_pin ? transport_pin : relay_pin_for_base(trimmed);
  if (pin) return {PinDecision::Pinned{*pin}};
  if (local) return {PinDecision::Unpinned{}};
  return {PinDecision::Refused{rc::PinRefusedNoPin{}}};
}

base::Result<rc::RelayClient, rc::RelayConnectRefused> relay_client(
    std::string_view base, const rc::TransportConfig& transport) {
  PinDecision decision = pin_decision(base, transport.tls_pin);
  if (auto* refused = std::get_if<PinDecision::Refused>(&decision.value))
    return base::fail(rc::RelayConnectRefused{refused->refusal});
  rc::TransportConfig used = transport;
  if (auto* pinned = std::get_if<PinDecision::Pinned>(&decision.value)) {
    used.tls_pin = pinned->pin;
  } else {
    used.tls_pin.reset();
  }
  return kept_clients().get_or_make(base, used, [&] { return rc::RelayClient::build(base, used); });
}

base::Result<rc::RelayClient, rc::RelayClientError> relay_client_or_unavailable(
    std::string_view base, const rc::TransportConfig& transport) {
  auto client = relay_client(base, transport);
  if (!client) return base::fail(client.error().into_relay_error());
  return std::move(client).value();
}

base::Result<rc::RelayClient, rc::RelayConnectRefused> member_client(
    const SwarmMember& member, const rc::TransportConfig& transport) {
  return relay_client(member.base, transport.with_tls_pin(member.pin));
}

std::vector<std::string> bases_of(std::span<const SwarmMember> members) {
  std::vector<std::string> bases;
  bases.reserve(members.size());
  for (const auto& member : members) bases.push_back(member.base);
  return bases;
}

}  // namespace messenger_app::swarm_routing
