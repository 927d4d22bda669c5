// Sending along an onion route: the one-way forward of a packet to the route's first hop (the
// OnionTransport seam, whose RelayOnionTransport posts to "/v1/onion/forward"), the round trip
// of a terminal request whose answer every hop seals on the way back ("/v1/onion/poll"), and
// the prekey fetch over such a round trip. One HTTP request per call, never retried; the reply
// keys live only for the call. Blocking calls on the caller's thread, each taking its stop
// token; RelayOnionTransport has no state and may be shared between threads.
#pragma once

#include <stop_token>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_registration/onion.h"
#include "messenger_relay_client/relay_client_error.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/onion.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

using messenger_registration::onion::OnionHop;

// The first hop's answer to a one-way packet: taken (any 2xx), or the error its status maps to
// (RelayUnavailable when no answer came at all). Its body is never read.
using ForwardAnswer = base::Result<void, messenger_relay_client::RelayClientError>;

class OnionTransport {
 public:
  virtual ~OnionTransport() = default;
  // Relay (the converted refusal) when no client can be made for `first_hop`; otherwise the
  // first hop's answer, which the caller judges.
  virtual Result<ForwardAnswer> forward(
      std::string_view first_hop, const messenger_relay_client::TransportConfig& transport,
      const messenger_relay_protocol::OnionForwardRequest& request, std::stop_token stop) const = 0;
};

class RelayOnionTransport final : public OnionTransport {
 public:
  Result<ForwardAnswer> forward(std::string_view first_hop,
                                const messenger_relay_client::TransportConfig& transport,
                                const messenger_relay_protocol::OnionForwardRequest& request,
                                std::stop_token stop) const override;
};

// Wraps `payload` for the route with a reply path, posts it to the first hop with a hop budget
// of the route's length and opens the sealed answer. Crypto for a route of 0 or more than 3
// hops and for an answer that does not open with the reply keys; Relay for a refused first
// hop, no answer (RelayUnavailable), an error status (its table entry, the body unread) or a
// body over the client's cap.
Result<base::Bytes> onion_terminal_roundtrip(
    base::Bytes payload, const std::vector<OnionHop>& hops,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop = {});

// The prekey bundle of `mailbox` fetched by the route's last hop: the fetch request's own error,
// the round trip's, or Crypto for an answer that is not a PrekeyFetchResult. Whether the result
// holds a usable bundle is for the caller to judge.
Result<messenger_relay_protocol::PrekeyFetchResult> fetch_prekey_bundle_over_onion(
    const std::vector<OnionHop>& hops, std::string_view mailbox,
    const messenger_relay_client::TransportConfig& transport, messenger_store::EncryptedDb& db,
    std::stop_token stop = {});

}  // namespace messenger_app::messaging
