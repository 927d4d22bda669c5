// Enqueue along an onion route: the copy of a prepared enqueue request for the route's last
// hop (the terminal, which alone stores the envelope) wrapped in one layer per hop and handed
// to the first hop as a one-way packet. The first hop's acceptance is the only evidence that
// comes back; no storage receipt does. One packet along one route per call, never retried.
// Blocking calls on the borrowed profile database's thread.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/onion/onion_transport.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// The terminal's copy of `request` (with the personal relay's invite token when the terminal
// is the enrolled relay) wrapped for `hops` and forwarded through `via` with a hop budget of the
// route's length. Crypto when the route cannot be wrapped (no hop, more than three); the
// seam's error when the first hop has no client; otherwise the first hop's answer.
Result<ForwardAnswer> forward_enqueue_over_onion(
    const OnionTransport& via, const std::vector<OnionHop>& hops,
    const messenger_relay_client::TransportConfig& transport, messenger_store::EncryptedDb& db,
    const messenger_relay_protocol::EnqueueRequest& request, std::stop_token stop);

// An enqueue made ready for its route in the store's thread and forwarded on any other: the first
// hop and the packet for it.
struct PreparedOnionEnqueue {
  std::string first_hop;
  messenger_relay_protocol::OnionForwardRequest request;
};
// The first half of forward_enqueue_over_onion, which alone needs the store: Crypto when the
// route cannot be wrapped.
Result<PreparedOnionEnqueue> prepare_enqueue_over_onion(
    const std::vector<OnionHop>& hops, messenger_store::EncryptedDb& db,
    const messenger_relay_protocol::EnqueueRequest& request);
// The second half, through RelayOnionTransport: success when the first hop took the packet,
// else Relay with its error (or the seam's error when the first hop has no client).
Result<void> forward_prepared_enqueue(const PreparedOnionEnqueue& prepared,
                                      const messenger_relay_client::TransportConfig& transport,
                                      std::stop_token stop);

// forward_enqueue_over_onion with a refused answer as Relay with its error.
Result<void> enqueue_over_onion_via(const OnionTransport& via, const std::vector<OnionHop>& hops,
                                    const messenger_relay_client::TransportConfig& transport,
                                    messenger_store::EncryptedDb& db,
                                    const messenger_relay_protocol::EnqueueRequest& request,
                                    std::stop_token stop = {});
// Through RelayOnionTransport.
Result<void> enqueue_over_onion(const std::vector<OnionHop>& hops,
                                const messenger_relay_client::TransportConfig& transport,
                                messenger_store::EncryptedDb& db,
                                const messenger_relay_protocol::EnqueueRequest& request,
                                std::stop_token stop = {});

}  // namespace messenger_app::messaging
