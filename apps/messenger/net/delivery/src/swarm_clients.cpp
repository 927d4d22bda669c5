/*
 * Turns a mailbox into the relay clients that serve it, with the relay keys known for them.
 * Resolving the swarm gives members, no source at all, or another outcome; members become clients,
 * no source leads to the self-hosted relay, and anything else gives an empty list. The pairs made
 * there are then split into a client list and a key set for callers that need one or both.
 */
#include "messenger_app/delivery/swarm_clients.h"

#include <algorithm>
#include <variant>

#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"

namespace messenger_app::messaging {

namespace rc = messenger_relay_client;
namespace routing = messenger_app::swarm_routing;

std::vector<SwarmPair> swarm_clients_paired(messenger_store::EncryptedDb& db,
                                            std::string_view mailbox,
                                            const rc::TransportConfig& transport) {
  return swarm_clients_paired_from(
      db,
      routing::resolve_swarm_members_at(db, mailbox, transport.use_proxy, int64_t(unix_now_secs())),
      transport);
}

// Takes a swarm already resolved, so a caller holding one need not resolve it again.
std::vector<SwarmPair> swarm_clients_paired_from(messenger_store::EncryptedDb& db,
                                                 const routing::SwarmResolveMembers& resolved,
                                                 const rc::TransportConfig& transport) {
  std::vector<SwarmPair> pairs;
  if (const auto* found = std::get_if<routing::SwarmResolveMembers::Members>(&resolved.value)) {
    for (const auto& member : found->members) {
      auto client = routing::member_client(member, transport);
      // A member no client can be made for is left out together with its key, so the result may be
      // shorter than the member list.
      if (client.has_value()) pairs.push_back({std::move(*client), member.relay_key});
    }
  } else if (std::holds_alternative<routing::SwarmResolveMembers::NoSource>(resolved.value)) {
    // Only when no source exists at all; a trust anchor without a usable list means no relay.
    if (auto self_hosted = relay_bootstrap::self_host_relay(db)) {
      auto client = routing::relay_client(*self_hosted, transport);
      // The self-hosted relay comes from a setting that names no relay key, hence the empty one.
      if (client.has_value()) pairs.push_back({std::move(*client), std::nullopt});
    }
  }
  return pairs;
}

// Clients keep their order and repeats, while keys become a sorted set, so the two lists no longer
// match by index. Pairs with the keys B, none, B give three clients and the one key B.
SwarmClients swarm_clients_of(std::span<const SwarmPair> pairs) {
  SwarmClients out;
  for (const auto& pair : pairs) {
    if (pair.relay_key) out.relay_keys.push_back(*pair.relay_key);
    out.clients.push_back(pair.client);
  }
  // std::unique removes adjacent repeats, so equal keys have to be brought together first.
  std::sort(out.relay_keys.begin(), out.relay_keys.end());
  out.relay_keys.erase(std::unique(out.relay_keys.begin(), out.relay_keys.end()),
                       out.relay_keys.end());
  return out;
}

SwarmClients swarm_clients_and_keys(messenger_store::EncryptedDb& db, std::string_view mailbox,
                                    const rc::TransportConfig& transport) {
  return swarm_clients_of(swarm_clients_paired(db, mailbox, transport));
}

std::vector<rc::RelayClient> swarm_clients_or_fallback(messenger_store::EncryptedDb& db,
                                                       std::string_view mailbox,
                                                       const rc::TransportConfig& transport) {
  return swarm_clients_and_keys(db, mailbox, transport).clients;
}

// Resolves the swarm anew and discards the clients. Where both are needed, swarm_clients_and_keys
// takes them from one resolution.
RelayKeySet swarm_relay_keys(messenger_store::EncryptedDb& db, std::string_view mailbox,
                             const rc::TransportConfig& transport) {
  return swarm_clients_and_keys(db, mailbox, transport).relay_keys;
}

}  // namespace messenger_app::messaging
