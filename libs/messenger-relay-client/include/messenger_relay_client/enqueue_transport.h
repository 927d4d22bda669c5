// EnqueueTransport: what a message sender needs of the network to store an envelope in a
// mailbox, in both forms (a plain acknowledgement, or a signed storage receipt), each call
// cancellable through its std::stop_token, and the base URL of the relay it writes to (the
// senders build the per-relay request from it and recognise the personal relay by it). The
// senders take it as a template parameter, so no call goes through a virtual table;
// RelayClient models it, and tests of the senders model it with fakes. A concept, no state.
#pragma once

#include <concepts>
#include <stop_token>
#include <string_view>

#include "base/result.h"
#include "messenger_relay_client/relay_client_error.h"
#include "messenger_relay_protocol/mailbox.h"
#include "relay_receipts/storage_receipt.h"

namespace messenger_relay_client {

template <class T>
concept EnqueueTransport = requires(const T& transport,
                                    const messenger_relay_protocol::EnqueueRequest& request,
                                    std::stop_token stop) {
  { transport.base() } -> std::convertible_to<std::string_view>;
  {
    transport.enqueue_envelope(request, stop)
    } -> std::same_as<base::Result<messenger_relay_protocol::EnqueueResponse, RelayClientError>>;
  {
    transport.enqueue_envelope_v2(request, stop)
    } -> std::same_as<base::Result<relay_receipts::EnqueueResponseV2, RelayClientError>>;
};

}  // namespace messenger_relay_client
