// The seam between the delivery logic and the network for writing one envelope to one relay:
// the plain enqueue, the enqueue answered with a signed storage receipt, both cancellable, and
// the relay's base URL. RelayClient is its implementation (POST "/v1/mailbox/enqueue" and
// "/v1/mailbox/enqueue_v2", statuses mapped by the relay client's table). A concept, no state.
#pragma once

#include "messenger_relay_client/enqueue_transport.h"

namespace messenger_app::messaging {

using messenger_relay_client::EnqueueTransport;

}  // namespace messenger_app::messaging
