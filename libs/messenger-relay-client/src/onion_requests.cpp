// The onion requests of RelayClient, and the payload that an onion poll carries to its last hop.
#include "messenger_relay_client/onion_payload.h"
#include "requests.h"

namespace messenger_relay_client {

namespace proto = messenger_relay_protocol;

// Uses the same encoder as the direct JSON posts, so the last hop gets the record in the form a
// direct request would carry.
base::Bytes onion_terminal_payload(const proto::OnionTerminalRequest& request) {
  return requests::json_body(request);
}

base::Result<void, RelayClientError> RelayClient::forward_onion(
    const proto::OnionForwardRequest& request, std::stop_token stop) const {
  auto response = TRY(send(
      RelayRequest::post_json("/v1/onion/forward", requests::json_body(request)), std::move(stop)));
  // Only the status counts; the body of the answer is ignored.
  return check_status(response);
}

base::Result<base::Bytes, RelayClientError> RelayClient::onion_poll(
    const proto::OnionForwardRequest& request, std::stop_token stop) const {
  auto response = TRY(send(RelayRequest::post_json("/v1/onion/poll", requests::json_body(request)),
                           std::move(stop)));
  // The answer is handed back as raw bytes, with no JSON check, under the client's configured
  // limit and not kMaxObjectBytes.
  return requests::read_bytes(std::move(response), max_body_bytes_);
}

}  // namespace messenger_relay_client
