// How the group senders reach the relays that serve a member's mailbox: through the relays of
// the mailbox's swarm, resolved from the profile's relay knowledge at the moment of the call,
// or through one relay that serves every member. And the onion route to a member's swarm.
// MemberRelays owns nothing: the sending operation that builds it keeps the transport or the
// client alive. Calls run on the thread that holds the database.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_registration/onion.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::swarm_routing {
class SwarmSources;
}

namespace messenger_app::groups {

class MemberRelays {
 public:
  // Swarm form: every member's relays are its mailbox's swarm under `transport`.
  static MemberRelays swarm(const messenger_relay_client::TransportConfig& transport) {
    return MemberRelays(&transport);
  }
  // Single-relay form: `relay` serves every member.
  static MemberRelays single(const messenger_relay_client::RelayClient& relay) {
    return MemberRelays(&relay);
  }

  // The relay keys of the mailbox's swarm; none in single-relay form.
  messaging::RelayKeySet keys(messenger_store::EncryptedDb& db, std::string_view mailbox) const;
  // The swarm's clients; in single-relay form one copy of the held client, whatever the
  // mailbox.
  std::vector<messenger_relay_client::RelayClient> clients(messenger_store::EncryptedDb& db,
                                                           std::string_view mailbox) const;
  // Both at once, the swarm resolved once: what a sender that needs both asks.
  messaging::SwarmClients clients_and_keys(messenger_store::EncryptedDb& db,
                                           std::string_view mailbox) const;
  // The same from relay sources read once for a send's many members.
  messaging::SwarmClients clients_and_keys(messenger_store::EncryptedDb& db,
                                           swarm_routing::SwarmSources& sources,
                                           std::string_view mailbox) const;
  // The held transport; in single-relay form one process-wide default (no proxy, 15 s,
  // 8 MiB answers, no pin).
  const messenger_relay_client::TransportConfig& transport() const;
  // Swarm form whose transport asks for onion routes (onion only, or TLS hops demanded): the
  // group senders then reach every member along a route, never directly.
  bool onion_routed() const;
  bool single_relay() const {
    return std::holds_alternative<const messenger_relay_client::RelayClient*>(form_);
  }

 private:
  using Form = std::variant<const messenger_relay_client::TransportConfig*,
                            const messenger_relay_client::RelayClient*>;
  explicit MemberRelays(Form form) : form_(form) {}

  Form form_;
};

// An onion route and the time-to-live of envelopes sent along it.
struct OnionRoute {
  std::vector<messenger_registration::onion::OnionHop> hops;
  uint64_t ttl_secs = 0;
};

// Builds an onion route over relay bases under a transport, or nothing; the delivery routes
// provide it.
using OnionRouteBuilder = std::function<std::optional<OnionRoute>(
    std::span<const std::string> bases, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop)>;

// The bases of the members of the mailbox's swarm at the current time, or nothing when the swarm
// or its bases cannot be had; never an error.
std::optional<std::vector<std::string>> member_swarm_bases(messenger_store::EncryptedDb& db,
                                                           std::string_view mailbox);
// The same from relay sources read once for a send's many members.
std::optional<std::vector<std::string>> member_swarm_bases(swarm_routing::SwarmSources& sources,
                                                           std::string_view mailbox);

// The route over the members of the mailbox's swarm at the current time, or nothing when the
// swarm, its bases or a route cannot be had; never an error.
std::optional<OnionRoute> member_onion_route(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::string_view mailbox, const OnionRouteBuilder& build_route, std::stop_token stop = {});

}  // namespace messenger_app::groups
