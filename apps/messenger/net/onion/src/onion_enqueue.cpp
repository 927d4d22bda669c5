#include "messenger_app/onion/onion_enqueue.h"

#include "json/codec.h"
#include "messenger_app/delivery/enqueue_requests.h"

namespace messenger_app::messaging {

Result<PreparedOnionEnqueue> prepare_enqueue_over_onion(
    const std::vector<OnionHop>& hops, messenger_store::EncryptedDb& db,
    const messenger_relay_protocol::EnqueueRequest& request) {
  const std::string payload = wire_json::to_json(enqueue_request_for_onion(db, hops, request));
  auto wrapped = messenger_registration::onion::wrap(hops, base::as_bytes(payload));
  if (!wrapped) return base::fail(MessagingError(MessagingError::Kind::Crypto));
  return PreparedOnionEnqueue{.first_hop = std::move(wrapped->first_base),
                              .request = {std::move(wrapped->packet), uint8_t(hops.size())}};
}

Result<ForwardAnswer> forward_enqueue_over_onion(
    const OnionTransport& via, const std::vector<OnionHop>& hops,
    const messenger_relay_client::TransportConfig& transport, messenger_store::EncryptedDb& db,
    const messenger_relay_protocol::EnqueueRequest& request, std::stop_token stop) {
  const PreparedOnionEnqueue prepared = TRY(prepare_enqueue_over_onion(hops, db, request));
  return via.forward(prepared.first_hop, transport, prepared.request, std::move(stop));
}

Result<void> forward_prepared_enqueue(const PreparedOnionEnqueue& prepared,
                                      const messenger_relay_client::TransportConfig& transport,
                                      std::stop_token stop) {
  ForwardAnswer answer = TRY(
      RelayOnionTransport{}.forward(prepared.first_hop, transport, prepared.request, std::move(stop)));
  if (!answer) return base::fail(MessagingError::relay(answer.error()));
  return base::ok();
}

Result<void> enqueue_over_onion_via(const OnionTransport& via, const std::vector<OnionHop>& hops,
                                    const messenger_relay_client::TransportConfig& transport,
                                    messenger_store::EncryptedDb& db,
                                    const messenger_relay_protocol::EnqueueRequest& request,
                                    std::stop_token stop) {
  ForwardAnswer answer =
      TRY(forward_enqueue_over_onion(via, hops, transport, db, request, std::move(stop)));
  if (!answer) return base::fail(MessagingError::relay(answer.error()));
  return base::ok();
}

Result<void> enqueue_over_onion(const std::vector<OnionHop>& hops,
                                const messenger_relay_client::TransportConfig& transport,
                                messenger_store::EncryptedDb& db,
                                const messenger_relay_protocol::EnqueueRequest& request,
                                std::stop_token stop) {
  return enqueue_over_onion_via(RelayOnionTransport{}, hops, transport, db, request,
                                std::move(stop));
}

}  // namespace messenger_app::messaging
