// The mailbox and information requests of RelayClient.
#include "messenger_relay_client/enqueue_transport.h"
#include "requests.h"

namespace messenger_relay_client {

namespace proto = messenger_relay_protocol;
using Kind = RelayClientError::Kind;

namespace {

// Compared for equality in relay_info, so a relay that reports 2 is refused just like one that
// reports 4.
constexpr uint16_t kProtocolVersion = 3;

}  // namespace

base::Result<proto::RelayInfo, RelayClientError> RelayClient::relay_info(
    std::stop_token stop) const {
  auto response = TRY(send(RelayRequest::get("/v1/relay/info"), std::move(stop)));
  auto info = TRY(read_json<proto::RelayInfo>(*this, std::move(response)));
  // The version is judged only once the whole record has been read, so an answer that can't be
  // read as RelayInfo gives the error of read_json and not ProtocolMismatch.
  if (info.protocol_version != kProtocolVersion)
    return base::fail(RelayClientError(Kind::ProtocolMismatch));
  return info;
}

base::Result<proto::EnqueueResponse, RelayClientError> RelayClient::enqueue_envelope(
    const proto::EnqueueRequest& request, std::stop_token stop) const {
  return requests::post_json<proto::EnqueueResponse>(*this, "/v1/mailbox/enqueue", request,
                                                     std::move(stop));
}

// Takes the same request record as enqueue_envelope. The path and the reply type are what differ,
// and they must change together.
base::Result<relay_receipts::EnqueueResponseV2, RelayClientError> RelayClient::enqueue_envelope_v2(
    const proto::EnqueueRequest& request, std::stop_token stop) const {
  return requests::post_json<relay_receipts::EnqueueResponseV2>(*this, "/v1/mailbox/enqueue_v2",
                                                                request, std::move(stop));
}

// A request that fails becomes an error entry in the result and doesn't stop the other answers
// from being read, so the caller must look at each entry. All bodies are turned into JSON before
// the first one is sent, so memory grows with the whole batch and not with window.
std::vector<base::Result<proto::EnqueueResponse, RelayClientError>> RelayClient::enqueue_envelopes(
    std::span<const proto::EnqueueRequest> requests, size_t window, std::stop_token stop,
    const std::function<void(size_t)>& answered) const {
  return requests::post_json_all<proto::EnqueueResponse>(*this, "/v1/mailbox/enqueue", requests,
                                                         window, std::move(stop), answered);
}

std::vector<base::Result<relay_receipts::EnqueueResponseV2, RelayClientError>>
RelayClient::enqueue_envelopes_v2(std::span<const proto::EnqueueRequest> requests, size_t window,
                                  std::stop_token stop,
                                  const std::function<void(size_t)>& answered) const {
  // window and answered go unchanged through post_json_all and RelayClient::send_all to the HTTP
  // client; nothing here interprets them.
  return requests::post_json_all<relay_receipts::EnqueueResponseV2>(
      *this, "/v1/mailbox/enqueue_v2", requests, window, std::move(stop), answered);
}

// A change to RelayClient that no longer meets the concept stops the build here, and not deep
// inside code templated on it.
static_assert(EnqueueTransport<RelayClient>);

base::Result<std::vector<proto::Envelope>, RelayClientError> RelayClient::poll_mailbox(
    const proto::PollRequest& request, std::stop_token stop) const {
  return requests::post_json<std::vector<proto::Envelope>>(*this, "/v1/mailbox/poll", request,
                                                           std::move(stop));
}

base::Result<std::vector<proto::Envelope>, RelayClientError> RelayClient::poll_mailbox_after(
    const proto::PollRequest& request, std::optional<std::string> cursor,
    std::stop_token stop) const {
  proto::CursorPollRequest body;
  // The cast to the base makes this assignment copy just the PollRequest part, so a field added to
  // PollRequest later is carried over without a change here. poll_cursor belongs to the derived
  // record and is set separately.
  static_cast<proto::PollRequest&>(body) = request;
  body.poll_cursor = std::move(cursor);
  // Same path and reply type as poll_mailbox; the relay sees a difference only in the body.
  return requests::post_json<std::vector<proto::Envelope>>(*this, "/v1/mailbox/poll", body,
                                                           std::move(stop));
}

base::Result<proto::AckResponse, RelayClientError> RelayClient::ack_envelope(
    const proto::AckRequest& request, std::stop_token stop) const {
  return requests::post_json<proto::AckResponse>(*this, "/v1/mailbox/ack", request,
                                                 std::move(stop));
}

base::Result<void, RelayClientError> RelayClient::set_require_token(
    const proto::RequireTokenRequest& request, std::stop_token stop) const {
  auto response =
      TRY(send(RelayRequest::post_json("/v1/mailbox/require_token", requests::json_body(request)),
               std::move(stop)));
  // Any single JSON value in a 2xx answer counts as success, {} and true alike, and its content is
  // dropped. A 2xx answer with an empty body or with plain text is Malformed.
  return requests::read_any_json(*this, std::move(response));
}

base::Result<void, RelayClientError> RelayClient::set_read_token_v2(
    const proto::SetReadTokenRequestV2& request, std::stop_token stop) const {
  auto response =
      TRY(send(RelayRequest::post_json("/v1/mailbox/read_token", requests::json_body(request)),
               std::move(stop)));
  // Judged as in set_require_token: the status and well-formed JSON matter, the value doesn't.
  return requests::read_any_json(*this, std::move(response));
}

}  // namespace messenger_relay_client
