// Many copies written at once, gathered by relay: each relay's enqueues go as one batch over
// its kept connections (RelayClient::enqueue_envelopes_v2, then the plain enqueue of those it
// refused with an answer), at most `window` in flight at a relay, every relay on a thread of its
// own from the start. A relay that goes silent is left, as a swarm write leaves it: once any
// relay answered, one that then answers nothing for the grace (the relays' hedge, or twice the
// time the first answer took when that is longer) has its batch stopped, so that it costs the
// others the grace and not its stall; one that keeps answering is waited for however many copies
// it has. Touches no store: the caller counts the answers and tells the receipt retry. A
// blocking call on the caller's thread; a raised stop abandons every batch.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "messenger_app/swarm_write/swarm_write.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_protocol/mailbox.h"

namespace messenger_app::messaging {

// One relay's share of the copies: its own request of each copy it serves.
struct RelayBatch {
  messenger_relay_client::RelayClient relay;
  std::vector<messenger_relay_protocol::EnqueueRequest> requests;
};

// By batch, by request: what the relay answered, or nothing where it gave no answer (silent,
// left after the grace, or stopped).
using BatchAnswers = std::vector<std::vector<std::optional<swarm_write_detail::RelayAnswers>>>;

BatchAnswers exchange_batches(std::span<const RelayBatch> batches, size_t window,
                              std::stop_token stop = {});

}  // namespace messenger_app::messaging
