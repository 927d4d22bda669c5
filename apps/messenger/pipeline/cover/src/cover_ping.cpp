#include "messenger_app/cover/cover_ping.h"

#include "base/utf8.h"
#include "messenger_app/cover/cover_envelope.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/messaging/blinding_key.h"

namespace messenger_app::cover {

using messaging::MessagingError;

messaging::Result<messenger_relay_protocol::EnqueueRequest> cover_ping_request(
    messenger_store::EncryptedDb& db, std::string_view own_mailbox, uint64_t epoch) {
  messenger_relay_protocol::EnqueueRequest request;
  request.envelope = TRY(cover_envelope(db, own_mailbox));
  const messaging::BlindingKey blinding_key = TRY(messaging::load_or_create_blinding_key(db));
  const messaging::SenderBlindToken token =
      messaging::sender_blind_token(blinding_key, own_mailbox, epoch);
  request.sender_blind_token.assign(token.begin(), token.end());
  return request;
}

messaging::Result<void> cached_cover_ping(messenger_store::EncryptedDb& db,
                                          std::string_view relay_base,
                                          const messenger_relay_client::TransportConfig& transport,
                                          std::string_view own_mailbox, std::stop_token stop) {
  if (base::trim(own_mailbox).empty()) return {};
  auto client = messenger_relay_client::RelayClient::with_transport(relay_base, transport);
  if (!client) return base::fail(MessagingError::relay(client.error()));
  return cover_ping_via(db, *client, own_mailbox, std::move(stop));
}

messaging::Result<void> cover_ping_via(messenger_store::EncryptedDb& db,
                                       const messenger_relay_client::RelayClient& client,
                                       std::string_view own_mailbox, std::stop_token stop) {
  const messenger_relay_protocol::EnqueueRequest request =
      TRY(cover_ping_request(db, own_mailbox, messaging::blind_epoch_now()));
  const auto adapted = messaging::enqueue_request_for_relay(db, client.base(), request);
  auto answer = client.enqueue_envelope(adapted, std::move(stop));
  if (!answer) return base::fail(MessagingError::relay(answer.error()));
  return {};
}

}  // namespace messenger_app::cover
