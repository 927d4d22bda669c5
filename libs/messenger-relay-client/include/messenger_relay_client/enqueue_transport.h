// EnqueueTransport: what a message sender needs of the network to store an envelope in a
// mailbox, in both forms (a plain acknowledgement, or a signed storage receipt). The senders
// take it as a template parameter, so no call goes through a virtual table; RelayClient models
// it, and tests of the senders model it with fakes. A concept, no state.
#pragma once

#include <concepts>

#include "base/result.h"
#include "messenger_relay_client/relay_client_error.h"
#include "messenger_relay_protocol/mailbox.h"
#include "relay_receipts/storage_receipt.h"

namespace messenger_relay_client {

template <class T>
concept EnqueueTransport = requires(const T& transport,
                                    const messenger_relay_protocol::EnqueueRequest& request) {
  {
    transport.enqueue_envelope(request)
    } -> std::same_as<base::Result<messenger_relay_protocol::EnqueueResponse, RelayClientError>>;
  {
    transport.enqueue_envelope_v2(request)
    } -> std::same_as<base::Result<relay_receipts::EnqueueResponseV2, RelayClientError>>;
};

}  // namespace messenger_relay_client
