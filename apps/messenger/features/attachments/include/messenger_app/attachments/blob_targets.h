// The blob relays that can take an attachment: the members of the recipient's swarm whose
// signing key is known, from the swarm list itself (paired) or from the relay's own
// /v1/relay/info answer (unpaired), asked one relay after another. A blocking function on the
// caller's thread; the clients stay borrowed from the swarm list.
#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_relay_client/relay_client.h"

namespace messenger_app::messaging {

struct BlobTarget {
  const messenger_relay_client::RelayClient* client = nullptr;  // outlives the send
  RelayKey relay_pubkey{};  // the key that must sign this relay's blob receipts
  bool paired = false;      // the key came with the swarm list
};

// In swarm order; a relay without a paired key whose info fails or names no 32-byte hex key
// is left out. `unanswered`, when given, gets the error of the last info request that failed:
// a relay that could not be asked is down, not unauthenticated.
std::vector<BlobTarget> blob_targets(
    std::span<const SwarmPair> swarm, std::stop_token stop = {},
    std::optional<messenger_relay_client::RelayClientError>* unanswered = nullptr);

}  // namespace messenger_app::messaging
