#include "messenger_app/groups/member_relays.h"

namespace messenger_app::groups {

using messenger_relay_client::RelayClient;
using messenger_relay_client::TransportConfig;

RelayKeys MemberRelays::keys(messenger_store::EncryptedDb& db, std::string_view mailbox) const {
  const auto* swarm = std::get_if<Swarm>(&form_);
  if (!swarm) return {};
  return swarm->directory->swarm_relays(db, mailbox, *swarm->transport).keys;
}

std::vector<RelayClient> MemberRelays::clients(messenger_store::EncryptedDb& db,
                                               std::string_view mailbox) const {
  if (const auto* relay = std::get_if<const RelayClient*>(&form_)) return {**relay};
  const auto& swarm = std::get<Swarm>(form_);
  return swarm.directory->swarm_relays(db, mailbox, *swarm.transport).clients;
}

const TransportConfig& MemberRelays::transport() const {
  if (const auto* swarm = std::get_if<Swarm>(&form_)) return *swarm->transport;
  static const TransportConfig kSingleRelayDefault = TransportConfig::direct();
  return kSingleRelayDefault;
}

std::optional<OnionRoute> member_onion_route(SwarmDirectory& directory,
                                             messenger_store::EncryptedDb& db,
                                             const TransportConfig& transport,
                                             std::string_view mailbox, std::stop_token stop) {
  auto route = directory.onion_route(db, transport, mailbox, stop);
  if (!route || route->hops.empty()) return std::nullopt;
  return route;
}

}  // namespace messenger_app::groups
