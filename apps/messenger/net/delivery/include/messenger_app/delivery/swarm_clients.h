// The relay clients of a mailbox's swarm: one client per resolved member, under the caller's
// transport and the member's own TLS pin, with the member's 32-byte relay key beside it (the
// signers a swarm write counts). When the profile knows no relay source at all, the
// self-hosted relay takes the swarm's place. Clients are built afresh on every call and owned
// by the caller; nothing is sent. Functions on the caller's store handle; its thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"
#include "relay_receipts/write_quorum.h"

namespace messenger_app::swarm_routing {
struct SwarmResolveMembers;
}

namespace messenger_app::messaging {

using relay_receipts::RelayKey;

struct SwarmPair {
  messenger_relay_client::RelayClient client;
  std::optional<RelayKey> relay_key;  // never for the self-hosted relay standing in
};

// Sorted bytewise ascending, without duplicates: the expected signers of a write quorum.
using RelayKeySet = std::vector<RelayKey>;

struct SwarmClients {
  std::vector<messenger_relay_client::RelayClient> clients;  // in swarm order
  RelayKeySet relay_keys;
};

// In swarm order; a member whose client is refused leaves no pair. Never fails: every problem
// shows as fewer pairs, possibly none.
std::vector<SwarmPair> swarm_clients_paired(
    messenger_store::EncryptedDb& db, std::string_view mailbox,
    const messenger_relay_client::TransportConfig& transport);
// The same for a swarm that the caller resolved already (under the transport's proxy flag).
std::vector<SwarmPair> swarm_clients_paired_from(
    messenger_store::EncryptedDb& db, const swarm_routing::SwarmResolveMembers& resolved,
    const messenger_relay_client::TransportConfig& transport);
// The clients (copies, sharing their connection pools) and the signer set of resolved pairs.
SwarmClients swarm_clients_of(std::span<const SwarmPair> pairs);
SwarmClients swarm_clients_and_keys(messenger_store::EncryptedDb& db, std::string_view mailbox,
                                    const messenger_relay_client::TransportConfig& transport);
std::vector<messenger_relay_client::RelayClient> swarm_clients_or_fallback(
    messenger_store::EncryptedDb& db, std::string_view mailbox,
    const messenger_relay_client::TransportConfig& transport);
RelayKeySet swarm_relay_keys(messenger_store::EncryptedDb& db, std::string_view mailbox,
                             const messenger_relay_client::TransportConfig& transport);

}  // namespace messenger_app::messaging
