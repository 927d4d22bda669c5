/*
 * Carries a one-to-one payload to a group member, by the device path when the member has a device
 * list and otherwise over the session with the primary device. deliver_to_member is the entry: it
 * consults the delivery record, tries the devices, then falls back to send_to_primary and records
 * the success. In onion mode a send needs a route first, and a failed route is replaced once by
 * one that takes the failed hops into account. Results keep three cases apart: true for taken,
 * false for this member not reached, and an error that ends the caller's run.
 */
#include "member_reach.h"

#include <string>
#include <vector>

#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/group_traffic/device_controls.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/onion/onion_enqueue.h"
#include "messenger_app/onion/onion_route.h"
#include "messenger_app/outbound/onion_send.h"
#include "messenger_app/outbound/session_setup.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/swarm_write/kept_sealed_send.h"
#include "messenger_store/sessions.h"

namespace messenger_app::groups::detail {

namespace store = messenger_store;
using messaging::ChatStatus;
using messaging::MessagingError;
using messenger_crypto::MessengerSession;
using messenger_relay_client::TransportConfig;

std::vector<Member> member_rows(const std::vector<store::GroupMemberItem>& items) {
  std::vector<Member> rows;
  rows.reserve(items.size());
  for (const auto& item : items) rows.push_back({item.member_id, item.member_mailbox, item.role});
  return rows;
}

std::optional<std::string> recipient_origin(store::EncryptedDb& db, const Member& row,
                                            std::string_view own_mailbox) {
  // For the own row the answer is a marker, not a contact id, and it travels on as
  // PrimarySend::origin. An empty answer makes group_distribute_inner pass over the row.
  if (row.member_mailbox != own_mailbox)
    return member_contact(db, row.member_id, row.member_mailbox);
  if (!registration::self_send_devices(db)) return std::nullopt;
  return std::string(v2::kSelfDevices);
}

// Degraded counts as success, so deliver_to_member records such a member and later runs do not
// send to it again.
bool taken(ChatStatus status) {
  return status == ChatStatus::AcceptedByRelay || status == ChatStatus::Degraded;
}

std::optional<OnionRoute> route_to(store::EncryptedDb& db, const MemberRelays& relays,
                                   std::string_view mailbox, std::stop_token stop,
                                   std::span<const messaging::OnionHop> failed) {
  // The TLS demand is set on a local copy and so applies to building the route; the sends
  // themselves use relays.transport() as it stands.
  TransportConfig routed = relays.transport();
  routed.require_tls_hops = true;
  const OnionRouteBuilder build =
      [failed](std::span<const std::string> bases, const TransportConfig& transport,
               std::stop_token route_stop) -> std::optional<OnionRoute> {
    const auto candidates = messaging::candidates_after_failure(bases, failed);
    auto route = messaging::build_onion_route_with_ttl(candidates, transport, transport.use_proxy,
                                                       route_stop);
    if (!route) return std::nullopt;
    return OnionRoute{.hops = std::move(route->hops), .ttl_secs = route->ttl_secs};
  };
  return member_onion_route(db, routed, mailbox, build, stop);
}

std::optional<OnionRoute> route_over(std::span<const std::string> candidates,
                                     const MemberRelays& relays, std::stop_token stop,
                                     messaging::SilentRelays* silent) {
  TransportConfig routed = relays.transport();
  routed.require_tls_hops = true;
  auto route = messaging::build_onion_route_with_ttl(candidates, routed, routed.use_proxy,
                                                     std::move(stop), silent);
  if (!route) return std::nullopt;
  return OnionRoute{.hops = std::move(route->hops), .ttl_secs = route->ttl_secs};
}

messaging::Result<bool> enqueue_along(store::EncryptedDb& db, const MemberRelays& relays,
                                      std::string_view mailbox, std::optional<OnionRoute>& route,
                                      const messenger_relay_protocol::EnqueueRequest& copy,
                                      std::stop_token stop) {
  // At most two rounds: the first uses the caller's route, and a failure there builds another and
  // sets fresh; a second failure returns false and leaves the newer route in place for the next
  // copy.
  for (bool fresh = false;; fresh = true) {
    if (!route) return false;
    auto forwarded = messaging::enqueue_over_onion(route->hops, relays.transport(), db, copy, stop);
    // Checked before the result is read, so a send cut short by the stop is not taken for a broken
    // route and retried.
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    if (forwarded) return true;
    if (forwarded.error().kind == MessagingError::Kind::Store) return base::fail(forwarded.error());
    if (fresh) return false;
    // Moved out because route is about to be overwritten, while route_to still reads these hops
    // through a span.
    const std::vector<messaging::OnionHop> failed = std::move(route->hops);
    route = route_to(db, relays, mailbox, stop, failed);
    // route_to also comes back empty when stopped; without this check the next round would report
    // that as an unreachable member.
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  }
}

bool ghost(const TransportConfig& transport) {
  return transport.goes_along_onion_routes();
}

MessagingError proxy_required() {
  return MessagingError::relay(messenger_relay_client::RelayClientError::Kind::ProxyRequired);
}

namespace {

// The stored primary session while it may send; otherwise (none, stale after a restore, or a
// check that fails) a new one, or nothing when it cannot be set up.
messaging::Result<std::optional<MessengerSession>> primary_session(
    store::EncryptedDb& db, const MemberRelays& relays,
    std::span<const messenger_relay_client::RelayClient> clients,
    const messenger_crypto::DeviceIdentity& own, const PrimarySend& send, std::stop_token stop) {
  auto row = TRY(store::get_crypto_session(db, send.origin, messaging::kPrimaryDevice));
  if (row && TRY(store::crypto_session_send_allowed(db, send.origin, messaging::kPrimaryDevice))) {
    // A stored session that does not restore is an error and does not fall through to setting up a
    // new one.
    auto restored = MessengerSession::deserialize(row->session_blob.view(), "");
    if (!restored) return base::fail(MessagingError::Kind::Crypto);
    return std::optional(std::move(restored).value());
  }
  auto established = messaging::establish_outbound_via(clients, send.origin, send.member_mailbox,
                                                       relays.transport(), db, own, stop);
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  if (!established) {
    // A store that fails is the run's failure, never one member's.
    if (established.error().kind == MessagingError::Kind::Store)
      return base::fail(established.error());
    // An empty optional inside a success: send_to_primary turns it into false, so the caller can
    // go on to the next member.
    return std::optional<MessengerSession>();
  }
  return std::optional(std::move(established).value());
}

}  // namespace

messaging::Result<bool> send_to_primary(store::EncryptedDb& db, const MemberRelays& relays,
                                        const messaging::HistoryKey& history_key,
                                        const messenger_crypto::DeviceIdentity& own,
                                        const PrimarySend& send, std::stop_token stop) {
  const auto clients = relays.clients(db, send.member_mailbox);
  if (clients.empty()) return false;
  std::optional<OnionRoute> route;
  if (relays.onion_routed()) {
    // Found before the session, so no new session is set up with a member to whom no route exists.
    route = route_to(db, relays, send.member_mailbox, stop);
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    if (!route) return false;
  }
  auto session = TRY(primary_session(db, relays, clients, own, send, stop));
  if (!session) return false;

  // No chat row: the payload is a control or a chain key, never a message of the chat.
  messaging::Result<ChatStatus> sent = ChatStatus::Failed;
  if (route) {
    // A route that fails behind its first hop is tried once more as a fresh one of other relays.
    for (bool fresh = false; route; fresh = true) {
      // Both tries use the same session and envelope id; only the hops and the route's lifetime
      // change.
      sent = messaging::send_over_swarm_onion(
          route->hops, relays.transport(), db, *session, send.origin, send.chat_id,
          send.member_mailbox, history_key, send.envelope_id, send.payload,
          /*record_row=*/false, uint32_t(route->ttl_secs), stop);
      if (stop.stop_requested()) return base::fail(MessagingError::stopped());
      // Only a Failed status in the first round earns a second try. An error result ends the loop
      // at once, as does any other status.
      if (fresh || !sent || *sent != ChatStatus::Failed) break;
      // If no other route can be built, the loop condition ends it with sent still Failed, which
      // gives false below.
      route = route_to(db, relays, send.member_mailbox, stop, route->hops);
    }
  } else {
    // Stays empty for a single relay, where the term cache is not asked.
    std::optional<uint32_t> term;
    if (!relays.single_relay())
      term = relay_term_cache::for_swarm(db, send.member_mailbox, relays.transport(), stop);
    const auto keys = relays.keys(db, send.member_mailbox);
    sent = messaging::send_over_swarm_with_term(term, clients, keys, db, *session, history_key,
                                                {.contact_id = send.origin,
                                                 .chat_id = send.chat_id,
                                                 .recipient_mailbox = send.member_mailbox,
                                                 .message_id = send.envelope_id,
                                                 .plaintext = send.payload,
                                                 .record_row = false},
                                                stop);
  }
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  // Store errors go up to end the run; other send errors become false below, so one member's relay
  // trouble does not stop the rest.
  if (!sent && sent.error().kind == MessagingError::Kind::Store) return base::fail(sent.error());
  return sent && taken(*sent);
}

messaging::Result<bool> deliver_to_member(store::EncryptedDb& db, const MemberRelays& relays,
                                          const messaging::HistoryKey& history_key,
                                          const messenger_crypto::DeviceIdentity& own,
                                          v2::Delivered& record, const PrimarySend& send,
                                          std::stop_token stop) {
  const std::string entry = v2::member_entry(send.member_mailbox);
  // Answered before any network use, so a recorded member costs nothing on a repeat.
  if (record.contains(entry)) return true;
  const auto devices = TRY(v2::send_device_controls_recorded(
      db, relays, history_key, record, send.origin, send.member_mailbox, send.payload, stop));
  // The primary session is used only when there is no device list. With a list, an incomplete
  // delivery returns false and does not fall back to it.
  if (devices != v2::DeviceDeliveryOutcome::NoDeviceList)
    return devices == v2::DeviceDeliveryOutcome::Complete;
  if (!TRY(send_to_primary(db, relays, history_key, own, send, stop))) return false;
  // Written only after a relay took the copy. If this write fails, the error goes up and the
  // member stays unlisted, so a repeat sends again under the caller's same envelope id.
  TRY(record.record(db, entry));
  return true;
}

}  // namespace messenger_app::groups::detail
