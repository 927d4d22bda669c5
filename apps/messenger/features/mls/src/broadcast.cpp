/*
 * Sends one sealed group payload to each member's mailbox through a single relay and sums up the
 * outcomes. mls_broadcast_each works through the members in order and gives one status per member;
 * combined_state folds these into one for the chat. Nothing is retried here.
 */
#include "messenger_app/mls/broadcast.h"

#include <algorithm>

#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/swarm_write/swarm_write.h"

namespace messenger_app::mls {

using messaging::ChatStatus;

messaging::Result<std::vector<ChatStatus>> mls_broadcast_each(
    messenger_store::EncryptedDb& db, std::string_view relay_base,
    const messenger_relay_client::TransportConfig& transport, base::ByteView payload,
    std::span<const std::string> members, std::stop_token stop) {
  auto client = swarm_routing::relay_client(relay_base, transport);
  if (!client)
    return base::fail(messaging::MessagingError::relay(client.error().into_relay_error()));
  // Only success matters here; a failure ends the broadcast before anything is sent.
  TRY(messaging::load_or_create_blinding_key(db));
  const uint32_t ttl = relay_term_cache::for_base(db, relay_base, transport, stop);
  const std::span<const messenger_relay_client::RelayClient> relay(&*client, 1);
  // Starts as Failed, so that members not reached because of a stop read as Failed. The result has
  // one entry per member, in the same order.
  std::vector<ChatStatus> states(members.size(), ChatStatus::Failed);
  for (size_t i = 0; i < members.size() && !stop.stop_requested(); ++i) {
    // Each member gets an envelope id and a payload copy of its own. An error here ends the whole
    // call, and the statuses of members already served are not returned.
    auto request = TRY(
        messaging::enqueue_request_for_sealed(db, members[i], messaging::envelope_id::fresh(),
                                              base::Bytes(payload.begin(), payload.end()), ttl));
    // One relay and no relay keys: no receipt can be counted, so a taken envelope is Degraded.
    states[i] = messaging::replicate_and_classify(relay, {}, db, request, stop);
  }
  return states;
}

// Accepted by all gives AcceptedByRelay, taken by none gives Failed, and the rest is Degraded:
// accepted and failed together give Degraded, as do two Degraded. An empty list gives Failed,
// because none_of holds for it; without that first test, all_of would report it as accepted.
ChatStatus combined_state(std::span<const ChatStatus> members) {
  const auto taken = [](ChatStatus state) {
    return state == ChatStatus::AcceptedByRelay || state == ChatStatus::Degraded;
  };
  if (std::ranges::none_of(members, taken)) return ChatStatus::Failed;
  return std::ranges::all_of(members,
                             [](ChatStatus state) { return state == ChatStatus::AcceptedByRelay; })
             ? ChatStatus::AcceptedByRelay
             : ChatStatus::Degraded;
}

messaging::Result<ChatStatus> cached_mls_broadcast(
    messenger_store::EncryptedDb& db, std::string_view relay_base,
    const messenger_relay_client::TransportConfig& transport, base::ByteView payload,
    std::span<const std::string> members, std::stop_token stop) {
  return combined_state(TRY(mls_broadcast_each(db, relay_base, transport, payload, members, stop)));
}

}  // namespace messenger_app::mls
