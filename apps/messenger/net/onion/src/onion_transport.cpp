#include "messenger_app/onion/onion_transport.h"

#include "json/codec.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_relay_client/onion_payload.h"

namespace messenger_app::messaging {
namespace {

namespace proto = messenger_relay_protocol;
namespace onion = messenger_registration::onion;
using messenger_relay_client::RelayClient;

Result<RelayClient> first_hop_client(std::string_view first_hop,
                                     const messenger_relay_client::TransportConfig& transport) {
  auto client = swarm_routing::relay_client_or_unavailable(first_hop, transport);
  if (!client) return base::fail(MessagingError::relay(client.error()));
  return std::move(client).value();
}

}  // namespace

Result<ForwardAnswer> RelayOnionTransport::forward(
    std::string_view first_hop, const messenger_relay_client::TransportConfig& transport,
    const proto::OnionForwardRequest& request, std::stop_token stop) const {
  RelayClient client = TRY(first_hop_client(first_hop, transport));
  return client.forward_onion(request, std::move(stop));
}

Result<base::Bytes> onion_terminal_roundtrip(
    base::Bytes payload, const std::vector<OnionHop>& hops,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop) {
  auto wrapped = onion::wrap_with_reply(hops, payload);
  if (!wrapped) return base::fail(MessagingError(MessagingError::Kind::Crypto));
  RelayClient client = TRY(first_hop_client(wrapped->first_base, transport));
  auto sealed =
      client.onion_poll({std::move(wrapped->packet), uint8_t(hops.size())}, std::move(stop));
  if (!sealed) return base::fail(MessagingError::relay(sealed.error()));
  auto opened = onion::open_reply(wrapped->reply_keys, *sealed);
  if (!opened) return base::fail(MessagingError(MessagingError::Kind::Crypto));
  return std::move(opened).value();
}

Result<proto::PrekeyFetchResult> fetch_prekey_bundle_over_onion(
    const std::vector<OnionHop>& hops, std::string_view mailbox,
    const messenger_relay_client::TransportConfig& transport, messenger_store::EncryptedDb& db,
    std::stop_token stop) {
  proto::FetchPrekeysRequest fetch = TRY(prekey_fetch_request(db, mailbox));
  base::Bytes payload = messenger_relay_client::onion_terminal_payload({std::move(fetch)});
  base::Bytes reply =
      TRY(onion_terminal_roundtrip(std::move(payload), hops, transport, std::move(stop)));
  auto result = wire_json::from_json<proto::PrekeyFetchResult>(base::ByteView(reply));
  if (!result) return base::fail(MessagingError(MessagingError::Kind::Crypto));
  return std::move(result).value();
}

}  // namespace messenger_app::messaging
