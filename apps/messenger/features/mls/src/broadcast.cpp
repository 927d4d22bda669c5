#include "messenger_app/mls/broadcast.h"

#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/swarm_write/swarm_write.h"

namespace messenger_app::mls {

using messaging::ChatStatus;

messaging::Result<ChatStatus> cached_mls_broadcast(
    messenger_store::EncryptedDb& db, std::string_view relay_base,
    const messenger_relay_client::TransportConfig& transport, base::ByteView payload,
    std::span<const std::string> members, std::stop_token stop) {
  auto client = swarm_routing::relay_client(relay_base, transport);
  if (!client)
    return base::fail(messaging::MessagingError::relay(client.error().into_relay_error()));
  TRY(messaging::load_or_create_blinding_key(db));
  const uint32_t ttl = relay_term_cache::for_base(db, relay_base, transport, stop);
  const std::span<const messenger_relay_client::RelayClient> relay(&*client, 1);
  size_t accepted = 0;
  bool any_taken = false;
  for (const std::string& mailbox : members) {
    if (stop.stop_requested()) break;
    auto request = TRY(
        messaging::enqueue_request_for_sealed(db, mailbox, messaging::envelope_id::fresh(),
                                              base::Bytes(payload.begin(), payload.end()), ttl));
    // One relay and no relay keys: no receipt can be counted, so a taken envelope is Degraded.
    ChatStatus state = messaging::replicate_and_classify(relay, {}, db, request, stop);
    accepted += state == ChatStatus::AcceptedByRelay;
    any_taken = any_taken || state == ChatStatus::AcceptedByRelay || state == ChatStatus::Degraded;
  }
  // Members not written (a raised stop) count as not accepted.
  if (!members.empty() && accepted == members.size()) return ChatStatus::AcceptedByRelay;
  return any_taken ? ChatStatus::Degraded : ChatStatus::Failed;
}

}  // namespace messenger_app::mls
