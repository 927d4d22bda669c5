/*
 * Answers which relays serve a member's mailbox, and over what transport. MemberRelays holds in
 * form_ a pointer either to one RelayClient or to a TransportConfig: with the first, that relay is
 * the answer and no lookup runs; with the second, the mailbox's swarm is looked up. What the
 * pointer refers to must outlive its use here. The free functions at the end go from mailbox to
 * swarm bases to onion route, and give nullopt when a step yields nothing to use.
 */
#include "messenger_app/groups/member_relays.h"

#include "base/clock.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"

namespace messenger_app::groups {

using messenger_relay_client::RelayClient;
using messenger_relay_client::TransportConfig;

messaging::RelayKeySet MemberRelays::keys(messenger_store::EncryptedDb& db,
                                          std::string_view mailbox) const {
  // A single relay has no swarm keys to offer, so that form gives an empty set, not an error.
  const auto* transport = std::get_if<const TransportConfig*>(&form_);
  if (!transport) return {};
  return messaging::swarm_relay_keys(db, mailbox, **transport);
}

std::vector<RelayClient> MemberRelays::clients(messenger_store::EncryptedDb& db,
                                               std::string_view mailbox) const {
  // The lone relay is copied into the list. Past this line form_ must hold the transport, since
  // std::get throws on the other alternative.
  if (const auto* relay = std::get_if<const RelayClient*>(&form_)) return {**relay};
  return messaging::swarm_clients_and_keys(db, mailbox, *std::get<const TransportConfig*>(form_))
      .clients;
}

messaging::SwarmClients MemberRelays::clients_and_keys(messenger_store::EncryptedDb& db,
                                                       std::string_view mailbox) const {
  if (const auto* relay = std::get_if<const RelayClient*>(&form_)) return {.clients = {**relay}};
  return messaging::swarm_clients_and_keys(db, mailbox, *std::get<const TransportConfig*>(form_));
}

messaging::SwarmClients MemberRelays::clients_and_keys(messenger_store::EncryptedDb& db,
                                                       swarm_routing::SwarmSources& sources,
                                                       std::string_view mailbox) const {
  if (const auto* relay = std::get_if<const RelayClient*>(&form_)) return {.clients = {**relay}};
  const TransportConfig& transport = *std::get<const TransportConfig*>(form_);
  // Resolving through the caller's sources lets several mailboxes share one SwarmSources; the
  // overload above leaves the lookup to swarm_clients_and_keys.
  return messaging::swarm_clients_of(messaging::swarm_clients_paired_from(
      db, sources.resolve(mailbox, transport.use_proxy), transport));
}

const TransportConfig& MemberRelays::transport() const {
  if (const auto* transport = std::get_if<const TransportConfig*>(&form_)) return **transport;
  // Static because the function returns a reference: a plain local would dangle.
  static const TransportConfig kSingleRelayDefault = TransportConfig::direct();
  return kSingleRelayDefault;
}

bool MemberRelays::onion_routed() const {
  const auto* transport = std::get_if<const TransportConfig*>(&form_);
  return transport && (*transport)->goes_along_onion_routes();
}

std::optional<std::vector<std::string>> member_swarm_bases(messenger_store::EncryptedDb& db,
                                                           std::string_view mailbox) {
  swarm_routing::SwarmSources sources(db, int64_t(base::unix_seconds()));
  return member_swarm_bases(sources, mailbox);
}

std::optional<std::vector<std::string>> member_swarm_bases(swarm_routing::SwarmSources& sources,
                                                           std::string_view mailbox) {
  auto resolved = sources.resolve(mailbox, false);
  const auto* members = std::get_if<swarm_routing::SwarmResolveMembers::Members>(&resolved.value);
  if (!members) return std::nullopt;
  std::vector<std::string> bases = swarm_routing::bases_of(members->members);
  // An empty list becomes nullopt too, so a caller that gets a value can count on at least one
  // base.
  if (bases.empty()) return std::nullopt;
  return bases;
}

std::optional<OnionRoute> member_onion_route(messenger_store::EncryptedDb& db,
                                             const TransportConfig& transport,
                                             std::string_view mailbox,
                                             const OnionRouteBuilder& build_route,
                                             std::stop_token stop) {
  const std::optional<std::vector<std::string>> bases = member_swarm_bases(db, mailbox);
  if (!bases) return std::nullopt;
  auto route = build_route(*bases, transport, stop);
  // A route without hops counts as no route, so the caller may read the first hop of what it gets.
  if (!route || route->hops.empty()) return std::nullopt;
  return route;
}

}  // namespace messenger_app::groups
