/*
 * Runs one pass of receipts to one device of a contact. send_recipient_ack goes through the checks
 * on stored state, then settles the route, and hands over to send_recipient_ack_via_at. That lists
 * the given id, gathers the device's other listed ids, and takes each through prepare_ack_attempt
 * and write_receipt, one after another, with the same route, session and time. The stored retry
 * map links the passes: an attempt is counted there before its write, and an id leaves the list
 * only after a write that did not fail.
 */
#include "messenger_app/recipient_acks/recipient_ack.h"

#include <span>
#include <string>

#include "base/utf8.h"
#include "messenger_app/delivery/contact_relay.h"
#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/onion/onion_enqueue.h"
#include "messenger_app/onion/onion_route.h"
#include "messenger_app/outbound/send_gate.h"
#include "messenger_app/receipts/ack_wait.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/recipient_acks/prepare_ack_attempt.h"
#include "messenger_app/recipient_acks/receipt_name.h"
#include "messenger_app/swarm_write/kept_sealed_send.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {
namespace {

using messenger_relay_client::TransportConfig;
using messenger_relay_protocol::EnqueueRequest;

bool onion_only(const TransportConfig& transport) { return transport.goes_along_onion_routes(); }

// The trimmed "mb:<contact>" text; nothing when absent, unreadable, not UTF-8 or blank.
std::optional<std::string> contact_mailbox(messenger_store::EncryptedDb& db,
                                           std::string_view contact_id) {
  auto stored = messenger_store::get_blob(db, messenger_store::contact_mailbox_key(contact_id));
  if (!stored) return std::nullopt;
  std::string_view text = base::as_text(*stored);
  if (!base::valid_utf8(text)) return std::nullopt;
  text = base::trim(text);
  if (text.empty()) return std::nullopt;
  // The view points into `stored`, which ends with this function, so the text is copied.
  return std::string(text);
}

// The listed ids whose messages came from `device`, in list order; an id without a retry entry
// (or with a map that does not read) counts as the primary device's.
std::vector<std::string> listed_for(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                    std::string_view device) {
  std::vector<std::string> ids = ack_wait_list(db, contact_id);
  const auto map = receipt_retry::load(db, contact_id);
  // If id a has an entry from another device and id b has no entry, a pass for "primary" keeps b
  // and a pass for that other device keeps a. When the map does not load, "primary" keeps the
  // whole list and other devices get nothing, so no id is taken up by two devices.
  std::erase_if(ids, [&](const std::string& id) {
    if (!map) return device != kPrimaryDevice;
    const auto found = map->find(id);
    const std::string_view from =
        found == map->end() ? kPrimaryDevice : receipt_retry::device_of(found->second);
    return from != device;
  });
  return ids;
}

// The id itself, then the device's listed ids in order, up to the first that is due.
bool any_due(messenger_store::EncryptedDb& db, std::string_view contact_id, std::string_view device,
             std::string_view message_id, uint64_t now) {
  // One due id is enough to start a pass. The ids that are not due are turned away later, one by
  // one, in prepare_ack_attempt.
  if (receipt_retry::ack_retry_due(db, contact_id, message_id, now)) return true;
  for (const std::string& listed : listed_for(db, contact_id, device)) {
    if (receipt_retry::ack_retry_due(db, contact_id, listed, now)) return true;
  }
  return false;
}

std::optional<ReceiptRoute> receipt_route(messenger_store::EncryptedDb& db,
                                          std::string_view contact_id, std::string_view mailbox,
                                          const TransportConfig& transport, std::stop_token stop) {
  if (onion_only(transport)) {
    auto [route, ttl] = ghost_poll_route_with_ttl(db, mailbox, transport, stop);
    auto* onion = std::get_if<GhostPollRoute::Onion>(&route.value);
    // Without an onion route the pass ends; it does not fall back to writing to the swarm
    // directly.
    if (!onion) return std::nullopt;
    return ReceiptRoute{.via = ReceiptRoute::Onion{std::move(onion->hops)}, .term = ttl};
  }
  SwarmClients swarm = contact_swarm_clients(db, contact_id, mailbox, transport);
  if (swarm.clients.empty()) return std::nullopt;
  // The term is asked for while `swarm` still owns the clients, as the next statement moves them
  // into the route.
  const uint32_t term = relay_term_cache::for_relays(db, swarm.clients, stop);
  return ReceiptRoute{
      .via = ReceiptRoute::Swarm{std::move(swarm.clients), std::move(swarm.relay_keys)},
      .term = term};
}

ChatStatus write_receipt(messenger_store::EncryptedDb& db, const TransportConfig& transport,
                         const ReceiptRoute& route, const EnqueueRequest& request,
                         std::stop_token stop) {
  if (const auto* onion = std::get_if<ReceiptRoute::Onion>(&route.via)) {
    // The first hop's acceptance is all an onion write can prove.
    return enqueue_over_onion(onion->hops, transport, db, request, stop) ? ChatStatus::Degraded
                                                                         : ChatStatus::Failed;
  }
  // The variant has two alternatives and the onion one has returned above, so this get cannot
  // throw.
  const auto& swarm = std::get<ReceiptRoute::Swarm>(route.via);
  // A relay that already holds the name has a receipt from an earlier attempt of this id.
  return classify_kept_sealed_write(enqueue_prepared_over_swarm(
      std::span<const messenger_relay_client::RelayClient>(swarm.clients), swarm.relay_keys, db,
      request, stop));
}

}  // namespace

std::optional<ChatStatus> send_recipient_ack(messenger_store::EncryptedDb& db,
                                             const TransportConfig& transport,
                                             messenger_crypto::MessengerSession& session,
                                             std::string_view contact_id, std::string_view device,
                                             const HistoryKey& history_key,
                                             std::string_view message_id, std::stop_token stop) {
  // The stored state is checked first, so a pass that has nothing to do ends before any route is
  // built.
  if (!any_due(db, contact_id, device, message_id, unix_now_secs())) return std::nullopt;
  if (contact_send_gate_closed(db, contact_id, receipt_chat(contact_id))) return std::nullopt;
  auto allowed = messenger_store::crypto_session_send_allowed(db, contact_id, device);
  // A permission that cannot be read ends the pass just as a refused one does.
  if (!allowed || !*allowed) return std::nullopt;
  const auto mailbox = contact_mailbox(db, contact_id);
  if (!mailbox) return std::nullopt;

  // The caller's settings are const, so the rule is set on a copy. That copy goes to the route
  // lookup and to the writes alike, so both follow the same rule.
  TransportConfig routed = transport;
  // Every onion-only setting builds its routes under the onion rules.
  if (onion_only(transport)) routed.require_tls_hops = true;
  const auto route = receipt_route(db, contact_id, *mailbox, routed, stop);
  // Finding the route can take long enough for a stop to be raised. Leaving here means the id has
  // not been listed by this pass and no attempt is counted.
  if (!route || stop.stop_requested()) return std::nullopt;
  // The clock is read again because time may have passed since the due check; this value then
  // serves for the whole pass.
  return send_recipient_ack_via_at(db, routed, *route, session, contact_id, device, history_key,
                                   message_id, *mailbox, unix_now_secs(), stop);
}

std::optional<ChatStatus> send_recipient_ack_via_at(
    messenger_store::EncryptedDb& db, const TransportConfig& transport, const ReceiptRoute& route,
    messenger_crypto::MessengerSession& session, std::string_view contact_id,
    std::string_view device, const HistoryKey& history_key, std::string_view message_id,
    std::string_view mailbox, uint64_t now, std::stop_token stop) {
  // The id is listed together with its device before any sending, so a receipt that fails is there
  // for a later pass. If it cannot be listed, nothing is sent.
  if (!ack_wait_push_at(db, contact_id, message_id, now, device)) return std::nullopt;
  const core_crypto::kdf::DerivedKey name_key = ack_envelope_name_key(history_key);

  // The given id takes position 0, which the outcome below depends on. With b given and a, b, c
  // listed, the work is b, a, c; leaving out the second b avoids trying it twice. The list is a
  // copy, so removing ids during the loop does not disturb it.
  std::vector<std::string> work{std::string(message_id)};
  for (std::string& listed : listed_for(db, contact_id, device)) {
    if (listed != message_id) work.push_back(std::move(listed));
  }

  std::optional<ChatStatus> outcome;
  for (size_t position = 0; position < work.size(); ++position) {
    if (stop.stop_requested()) break;
    const std::string& id = work[position];
    const std::string name = receipt_envelope_name(name_key, id);
    // The ids share one session, so a receipt sealed here builds on the state left by the one
    // before it.
    auto request = receipt_retry::prepare_ack_attempt(db, session, contact_id, device, history_key,
                                                      id, name, mailbox, route.term, now);
    // An error and "not now" are treated alike: this id is passed over and the others still get
    // their turn. For the given id the outcome then stays empty.
    if (!request || !*request) continue;
    const ChatStatus status = write_receipt(db, transport, route, **request, stop);
    // An abandoned write proves nothing; the id stays listed with its attempt counted.
    if (stop.stop_requested()) break;
    // Degraded counts as taken, so an onion write that went through ends the retries. After Failed
    // the id stays listed, its next due time already set by prepare_ack_attempt.
    if (status != ChatStatus::Failed) ack_wait_remove(db, contact_id, id);
    // Only the given id's status is reported; how the others fared shows just in the ack-wait
    // list.
    if (position == 0) outcome = status;
  }
  return outcome;
}

}  // namespace messenger_app::messaging
