/*
 * Decides how a relay base may be contacted and builds the client to match. Every client made here
 * goes through pin_decision, so a refused base gets none. The functions around relay_client only
 * convert its error or supply a swarm member's pin.
 */
#include "messenger_app/swarm_routing/relay_clients.h"

#include "base/utf8.h"
#include "messenger_relay_client/base_address.h"

namespace messenger_app::swarm_routing {

namespace rc = messenger_relay_client;

PinDecision pin_decision(std::string_view base, const std::optional<RelayTlsPin>& transport_pin) {
  std::string_view trimmed = base::trim(base);
  auto host = rc::base_host(trimmed);
  bool onion = host && host->size() >= 6 && host->ends_with(".onion");
  bool local = onion || rc::base_is_loopback(trimmed);
  // Settled before the pin lookup, since plain http has no certificate to pin: http to an onion
  // host is Unpinned even with a transport pin set, and http to a remote host is refused.
  if (trimmed.size() >= 7 && trimmed.starts_with("http://")) {
    if (local) return {PinDecision::Unpinned{}};
    return {PinDecision::Refused{rc::PinRefusedNotHttps{}}};
  }
  // The transport's pin wins over the one looked up for the base. With neither, a local base still
  // connects and a remote one is refused.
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
  if (auto* pinned = std::get_if<PinDecision::Pinned>(&decision.value))
    return rc::RelayClient::with_transport_pinned(base, transport, pinned->pin);
  // An Unpinned decision can come with a pin still set in the transport, as for http to loopback.
  // Clearing it on a copy keeps it out of with_transport and leaves the caller's config unchanged.
  rc::TransportConfig unpinned = transport;
  unpinned.tls_pin.reset();
  auto client = rc::RelayClient::with_transport(base, unpinned);
  if (!client) return base::fail(rc::RelayConnectRefused{client.error()});
  return std::move(client).value();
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

// Keeps the members' order and any duplicates.
std::vector<std::string> bases_of(std::span<const SwarmMember> members) {
  std::vector<std::string> bases;
  bases.reserve(members.size());
  for (const auto& member : members) bases.push_back(member.base);
  return bases;
}

}  // namespace messenger_app::swarm_routing
