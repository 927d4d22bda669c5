#include "messenger_app/one_to_one/cached_send.h"

#include <algorithm>
#include <span>
#include <utility>
#include <variant>

#include "base/utf8.h"
#include "messenger_app/chain_heights/chain_heights.h"
#include "messenger_app/delivery/contact_relay.h"
#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/messaging/changed_identity.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/first_set_retry.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/pair_root.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/one_to_one/device_fanout.h"
#include "messenger_app/one_to_one/unshown_sends.h"
#include "messenger_app/onion/onion_route.h"
#include "messenger_app/outbound/onion_send.h"
#include "messenger_app/outbound/send_gate.h"
#include "messenger_app/outbound/session_setup.h"
#include "messenger_app/pair_mailboxes/pair_mailbox_registration.h"
#include "messenger_app/receipts/ack_wait.h"
#include "messenger_app/recipient_acks/recipient_ack.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/self_fanout/self_fanout.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_write/kept_sealed_send.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/message_keys.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

namespace store = messenger_store;
using messenger_crypto::MessengerSession;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayClientError;
using messenger_relay_client::TransportConfig;

namespace {

MessagingError proxy_required() {
  return MessagingError::relay(RelayClientError(RelayClientError::Kind::ProxyRequired));
}

// Where one attempt sends, as the preparation found it.
struct SendPlan {
  std::string send_mailbox;
  bool pair_override = false;  // the send mailbox came from a pair plan
  uint64_t height = 0;
  std::vector<std::string> bases;  // of the send mailbox's swarm, for onion routes
  SwarmClients target;
  std::vector<RelayClient> contact_relays;  // where the contact's bundle is fetched
  std::optional<std::string> own_mailbox;
};

// The own mailbox: "my_mailbox" when it is UTF-8 and not empty.
Result<std::optional<std::string>> own_mailbox(store::EncryptedDb& db) {
  auto stored = TRY(store::read_blob(db, messenger_store::kOwnMailboxKey));
  if (!stored) return std::optional<std::string>();
  const std::string_view text = base::as_text(*stored);
  if (text.empty() || !base::valid_utf8(text)) return std::optional<std::string>();
  return std::optional(std::string(text));
}

Result<SendPlan> plan_send(store::EncryptedDb& db, const TransportConfig& transport,
                           const OneToOneSend& send, bool ghost, std::stop_token stop) {
  SendPlan plan{.send_mailbox = std::string(send.contact_mailbox),
                .height = registration::mailbox_epoch_height(db)};
  if (auto pinned = pinned_identity_pub_bytes(db, send.contact_id)) {
    auto pair_plan = mailbox_plan_for_contact(db, send.contact_id, *pinned, plan.height);
    if (pair_plan.pair) {
      plan.send_mailbox = std::move(pair_plan.send_mailbox);
      plan.pair_override = true;
    }
  }
  (void)ensure_pair_mailboxes_registered(db, transport, send.contact_id, plan.height, stop);

  // One resolution of the send mailbox's swarm gives the onion bases, the clients and the keys.
  const auto resolved = swarm_routing::resolve_swarm_members_at(
      db, plan.send_mailbox, transport.use_proxy, int64_t(unix_now_secs()));
  if (const auto* found = std::get_if<swarm_routing::SwarmResolveMembers::Members>(&resolved.value))
    plan.bases = swarm_routing::bases_of(found->members);
  plan.target =
      swarm_clients_of(contact_swarm_pairs_from(db, send.contact_id, resolved, transport));
  // Ghost mode never writes to the target relays themselves: its route decides.
  if (plan.target.clients.empty() && !ghost) return base::fail(proxy_required());
  if (plan.send_mailbox != send.contact_mailbox)
    plan.contact_relays =
        contact_swarm_clients(db, send.contact_id, send.contact_mailbox, transport).clients;
  if (plan.contact_relays.empty()) plan.contact_relays = plan.target.clients;
  plan.own_mailbox = TRY(own_mailbox(db));
  return plan;
}

// The copies for the account's other devices, when it has some and an own swarm. The own
// mailbox's relays are resolved only for such an account.
void copy_to_own_devices(store::EncryptedDb& db, const TransportConfig& transport,
                         const messenger_crypto::DeviceIdentity& own, const SendPlan& plan,
                         const OneToOneSend& send, std::stop_token stop) {
  if (!plan.own_mailbox || stop.stop_requested()) return;
  const auto devices = registration::self_send_devices(db);
  if (!devices) return;
  const auto own_relays = swarm_clients_or_fallback(db, *plan.own_mailbox, transport);
  if (own_relays.empty()) return;
  self_fanout_with_term(*devices, own_relays, *plan.own_mailbox, send.chat_id, send.message_id,
                        send.text, transport, db, own, stop);
}

// The primary session: the cached one (taken out), else the stored one, else a new one behind
// the send gate. `fresh` tells that it was set up here.
Result<MessengerSession> primary_session(store::EncryptedDb& db, const HistoryKey& history_key,
                                         const TransportConfig& transport, SessionCache& cache,
                                         const OneToOneSend& send, const SendPlan& plan,
                                         const messenger_crypto::DeviceIdentity& own, bool& fresh,
                                         std::stop_token stop) {
  if (auto cached = cache.find(std::string(send.contact_id)); cached != cache.end()) {
    MessengerSession session = std::move(cached->second);
    cache.erase(cached);
    return session;
  }
  if (auto stored = TRY(stored_primary_session(db, send.contact_id))) return std::move(*stored);
  TRY(refuse_text_rise_for_closed_gate(db, history_key, send.contact_id, send.chat_id,
                                       send.message_id, send.text));
  fresh = true;
  return establish_outbound_via(plan.contact_relays, send.contact_id, send.contact_mailbox,
                                transport, db, own, stop);
}

// Where a contact was told the account key, which every card names.
std::string told_account_key_key(std::string_view contact_id) {
  return std::string(store::kAccountKeyToldPrefix) + std::string(contact_id);
}

// The second text of the own contact card: the account key, under which the account's device
// list is signed, so that a contact knows a device linked later as the account's own from its
// first message on, before the device that met the contact has written again; empty when the
// account's identity cannot be read.
std::string card_account_key(store::EncryptedDb& db) {
  auto list = registration::local_device_list(db);
  if (!list) return {};
  return account_key_text(list->account_pubkey);
}

// Payloads of their own, each a message without a chat row, in the session and over the branch
// of the message; the sealed envelopes go to `keep`. Whether a relay took every one.
bool send_extras(store::EncryptedDb& db, const HistoryKey& history_key,
                 const TransportConfig& transport, const SendPlan& plan,
                 const std::optional<OnionRoute>& route,
                 const messenger_crypto::DeviceIdentity& own, MessengerSession& session,
                 const OneToOneSend& send,
                 const std::vector<std::pair<std::string, base::Bytes>>& payloads,
                 std::vector<KeptEnvelope>& keep, std::stop_token stop) {
  bool taken = true;
  const auto took = [&](const Result<ChatStatus>& sent) {
    taken = taken && sent && *sent != ChatStatus::Failed;
  };
  for (const auto& [id, payload] : payloads) {
    if (stop.stop_requested()) return false;
    if (route) {
      took(send_over_swarm_onion(route->hops, transport, db, session, send.contact_id, send.chat_id,
                                 plan.send_mailbox, history_key, id, payload, false,
                                 route->ttl_secs, stop));
      continue;
    }
    const uint32_t term = relay_term_cache::for_relays(db, plan.target.clients, stop);
    const SwarmSend extra{.contact_id = send.contact_id,
                          .chat_id = send.chat_id,
                          .recipient_mailbox = plan.send_mailbox,
                          .message_id = id,
                          .plaintext = payload,
                          .record_row = false,
                          .own = &own};
    took(send_over_swarm_keeping_sealed(term, plan.target.clients, plan.target.relay_keys, db,
                                        session, history_key, extra, &keep, stop));
  }
  return taken && !stop.stop_requested();
}

// What the own contact card says now: the account key, the own relay while it is the own
// address.
struct CardNews {
  std::string account_key;
  std::optional<std::string> relay;

  base::Bytes card(std::string_view own_mailbox) const {
    return contact_card_plaintext(own_mailbox, account_key, relay.value_or(""));
  }
  // The contact has now heard it.
  void told(store::EncryptedDb& db, std::string_view contact_id) const {
    if (!account_key.empty())
      (void)store::put_blob(db, told_account_key_key(contact_id), base::as_bytes(account_key));
    if (relay) note_relay_told(db, contact_id, *relay);
  }
  // Whether the contact has not heard some of it yet.
  bool untold(store::EncryptedDb& db, std::string_view contact_id) const {
    return (!account_key.empty() &&
            store::get_text(db, told_account_key_key(contact_id)) != account_key) ||
           (relay && relay_untold(db, contact_id, *relay));
  }
};

CardNews card_news(store::EncryptedDb& db, std::string_view own_mailbox) {
  return {.account_key = card_account_key(db), .relay = own_reach_relay(db, own_mailbox)};
}

// The own contact card, a message of its own without a chat row, in the session and over the
// branch of the message; the sealed envelope goes to `keep`. Whether a relay took it.
bool send_own_card(store::EncryptedDb& db, const HistoryKey& history_key,
                   const TransportConfig& transport, const SendPlan& plan,
                   const std::optional<OnionRoute>& route,
                   const messenger_crypto::DeviceIdentity& own, MessengerSession& session,
                   const OneToOneSend& send, std::vector<KeptEnvelope>& keep,
                   std::stop_token stop) {
  const CardNews news = card_news(db, *plan.own_mailbox);
  const std::vector<std::pair<std::string, base::Bytes>> card{
      {envelope_id::new_message_id(), news.card(*plan.own_mailbox)}};
  if (!send_extras(db, history_key, transport, plan, route, own, session, send, card, keep, stop))
    return false;
  news.told(db, send.contact_id);
  return true;
}

// A contact that has not heard what the card says now (the account key of an account that
// linked another device, the relay it moved to, a card no relay took) gets the card again ahead
// of a message in its session, or by itself after a move.
bool tell_card_news(store::EncryptedDb& db, const HistoryKey& history_key,
                    const TransportConfig& transport, const SendPlan& plan,
                    const std::optional<OnionRoute>& route,
                    const messenger_crypto::DeviceIdentity& own, MessengerSession& session,
                    const OneToOneSend& send, std::stop_token stop) {
  if (!plan.own_mailbox || !card_news(db, *plan.own_mailbox).untold(db, send.contact_id))
    return false;
  std::vector<KeptEnvelope> keep;
  return send_own_card(db, history_key, transport, plan, route, own, session, send, keep, stop);
}

// Whether a listed device of the contact has no session to write in yet, so that the fan-out
// sets one up: the contact meets the account there for the first time.
bool device_session_missing(store::EncryptedDb& db, std::string_view contact_id,
                            std::span<const registration::SendTarget> devices) {
  return std::ranges::any_of(devices, [&](const registration::SendTarget& device) {
    auto row = store::get_crypto_session(db, contact_id, device.device_fp);
    return row && (!*row || (*row)->stale_after_restore);
  });
}

// The pair root, a message of its own without a chat row, in the session and over the branch
// of the message; the sealed envelope goes to `keep`. The pair root announced, if any.
std::optional<PairRoot> announce_pair_root(store::EncryptedDb& db, const HistoryKey& history_key,
                                           const TransportConfig& transport, const SendPlan& plan,
                                           const std::optional<OnionRoute>& route,
                                           const messenger_crypto::DeviceIdentity& own,
                                           MessengerSession& session, const OneToOneSend& send,
                                           std::vector<KeptEnvelope>& keep, std::stop_token stop) {
  auto made = pair_root_for_sending(db, send.contact_id);
  if (!made) return std::nullopt;
  const std::vector<std::pair<std::string, base::Bytes>> root{
      {envelope_id::new_message_id(), pair_root_payload(*made)}};
  (void)send_extras(db, history_key, transport, plan, route, own, session, send, root, keep, stop);
  return std::move(made).value();
}

// Once the contact's changed key is accepted, each text or file of the chat that went to the keys
// of before and that no device showed goes along with the next message, in its session. A relay
// keeps an envelope id once (the old envelope under the message's id still sits where only the
// lost device read), so each goes under a fresh copy id whose marker names the message, as a
// device copy does: the receipt of the device that shows it reaches the message's row. The mark
// goes once a relay took every copy.
void resend_unshown(store::EncryptedDb& db, const HistoryKey& history_key,
                    const TransportConfig& transport, const SendPlan& plan,
                    const std::optional<OnionRoute>& route,
                    const messenger_crypto::DeviceIdentity& own, MessengerSession& session,
                    const OneToOneSend& send, std::stop_token stop) {
  const std::string mark = resend_unshown_key(send.contact_id);
  if (store::get_text(db, mark).empty()) return;
  auto unshown = unshown_sends(db, history_key, send.chat_id, send.message_id);
  if (!unshown) return;
  std::vector<std::pair<std::string, base::Bytes>> copies;
  for (const auto& [message_id, text] : *unshown) {
    std::string copy_id = envelope_id::fresh();
    (void)store::put_bounded_value(db, messenger_store::kCopyMarkerPrefix,
                                   std::string(messenger_store::kCopyMarkerPrefix) + copy_id,
                                   base::as_bytes(copy_marker_value(message_id, "")),
                                   kCopyMarkersKept);
    copies.emplace_back(std::move(copy_id), base::Bytes(text.begin(), text.end()));
  }
  std::vector<KeptEnvelope> keep;
  if (send_extras(db, history_key, transport, plan, route, own, session, send, copies, keep,
                  stop))
    (void)store::put_blob(db, mark, {});
}

// The sends that no device had shown when the contact's device list added a device go to that
// device alone: fanned out to the devices of then, they never reached it. Each goes as a device
// copy of its own whose marker names the message, so the receipt of the device that shows it
// reaches the message's row, and the row itself stands. A device that left the list is owed
// nothing more, nor is a send that a device showed meanwhile; what no relay took stays owed to
// the next send.
void send_owed_copies(store::EncryptedDb& db, const HistoryKey& history_key,
                      const TransportConfig& transport, const messenger_crypto::DeviceIdentity& own,
                      const SwarmSend& fanned, std::span<const registration::SendTarget> devices,
                      const SwarmClients& target, uint32_t term, std::stop_token stop) {
  auto owed =
      take_up_owed_copies(db, history_key, fanned.contact_id, fanned.chat_id, fanned.message_id);
  if (!owed || owed->empty()) return;
  auto unshown = unshown_sends(db, history_key, fanned.chat_id, fanned.message_id);
  if (!unshown) return;
  const CopyWriter write = swarm_copy_writer(target.clients, db, stop);
  for (auto entry = owed->begin(); entry != owed->end();) {
    auto& [device_fp, messages] = *entry;
    const auto device = std::ranges::find(devices, device_fp, &registration::SendTarget::device_fp);
    if (device != devices.end()) {
      std::erase_if(messages, [&](const std::string& message_id) {
        const auto text =
            std::ranges::find(*unshown, message_id, &std::pair<std::string, std::string>::first);
        if (text == unshown->end()) return true;
        SwarmSend copy = fanned;
        copy.message_id = message_id;
        copy.plaintext = base::as_bytes(text->second);
        copy.record_row = false;
        const auto sent = send_fanout_with_term(target.relay_keys, db, own, transport, copy,
                                                std::span(&*device, 1), history_key, target.clients,
                                                term, write, stop);
        return sent && *sent != ChatStatus::Failed;
      });
    }
    entry = device == devices.end() || messages.empty() ? owed->erase(entry) : std::next(entry);
  }
  (void)keep_owed_copies(db, fanned.contact_id, *owed);
}

// The message along `route`; when the route fails behind its first hop (or the first hop
// refuses), once more along a fresh route that puts the failed one's relays last, which then
// stays in `route` for what else this send carries.
Result<ChatStatus> send_along_fresh_routes(store::EncryptedDb& db, const HistoryKey& history_key,
                                           const TransportConfig& routed, const SendPlan& plan,
                                           MessengerSession& session, const OneToOneSend& send,
                                           OnionRoute& route, std::stop_token stop) {
  for (bool fresh = false;; fresh = true) {
    const ChatStatus state = TRY(send_over_swarm_onion(
        route.hops, routed, db, session, send.contact_id, send.chat_id, plan.send_mailbox,
        history_key, send.message_id, send.text, true, route.ttl_secs, stop));
    if (fresh || state != ChatStatus::Failed || stop.stop_requested()) return state;
    auto next = build_onion_route_with_ttl(candidates_after_failure(plan.bases, route.hops), routed,
                                           routed.use_proxy, stop);
    if (!next) return state;
    route = std::move(*next);
  }
}

// Where a new primary session comes from: the relays of the contact's own mailbox, which
// publish its bundle, under the transport.
struct PrimarySetup {
  std::span<const RelayClient> relays;
  std::string_view contact_mailbox;
  const TransportConfig& transport;
  const messenger_crypto::DeviceIdentity& own;
};

// The direct send in the contact's primary session at the swarm's storage term `term`, healing
// a stale session once: when the sealing finds the stored session not usable (restored from a
// backup, or missing), a new session is set up from `setup` (its error is the result),
// `renewed` is set, and the message is sealed and written again, its row replacing the
// refusal's "Failed". Every other result is the first send's.
Result<ChatStatus> send_over_swarm_self_heal_keeping_sealed(
    std::optional<uint32_t> term, std::span<const RelayClient> relays,
    std::span<const RelayKey> relay_keys, store::EncryptedDb& db, MessengerSession& session,
    const HistoryKey& history_key, const SwarmSend& send, std::vector<KeptEnvelope>* keep,
    const PrimarySetup& setup, bool& renewed, std::stop_token stop) {
  auto sent = send_over_swarm_keeping_sealed(term, relays, relay_keys, db, session, history_key,
                                             send, keep, stop);
  if (sent || sent.error().kind != MessagingError::Kind::SessionStale) return sent;
  session = TRY(establish_outbound_via(setup.relays, send.contact_id, setup.contact_mailbox,
                                       setup.transport, db, setup.own, stop));
  renewed = true;
  return send_over_swarm_keeping_sealed(term, relays, relay_keys, db, session, history_key, send,
                                        keep, stop);
}

}  // namespace

Result<ChatStatus> cached_send_once(store::EncryptedDb& db, const HistoryKey& history_key,
                                    const TransportConfig& transport, SessionCache& cache,
                                    const OneToOneSend& send, std::stop_token stop,
                                    const ContactDevices& contact_devices) {
  const messenger_crypto::DeviceIdentity own = TRY(own_primary_identity(db));
  const bool ghost = transport.goes_along_onion_routes();
  TransportConfig routed = transport;
  // Every onion-only setting builds its routes and set-ups under the onion rules.
  if (ghost) routed.require_tls_hops = true;
  const SendPlan plan = TRY(plan_send(db, routed, send, ghost, stop));
  const SwarmSend message{.contact_id = send.contact_id,
                          .chat_id = send.chat_id,
                          .recipient_mailbox = plan.send_mailbox,
                          .message_id = send.message_id,
                          .plaintext = send.text,
                          .record_failure = send.record_failure,
                          .own = &own,
                          .refusal = send.refusal};

  std::optional<OnionRoute> route;
  if (ghost) {
    route = build_onion_route_with_ttl(plan.bases, routed, routed.use_proxy, stop);
    if (!route) return base::fail(proxy_required());
  } else {
    // The list lives on the account mailbox's swarm, whichever mailbox the message goes to.
    auto devices = contact_devices(db, send.contact_id, send.contact_mailbox, routed, stop);
    if (devices && !devices->empty()) {
      // A pair root is agreed with one device of the contact: the copies for its other devices
      // would wait in a pair mailbox that they never poll, and so would the copy for the one
      // device left once a device was removed, when the root was agreed with that one. Every
      // listed device polls the account mailbox.
      const bool to_account =
          (devices->size() > 1 || registration::contact_dropped_devices(db, send.contact_id)) &&
          plan.send_mailbox != send.contact_mailbox;
      SwarmSend fanned = message;
      SwarmClients account;
      if (to_account) {
        fanned.recipient_mailbox = send.contact_mailbox;
        account = contact_swarm_clients(db, send.contact_id, send.contact_mailbox, routed);
        if (account.clients.empty()) return base::fail(proxy_required());
      }
      const SwarmClients& target = to_account ? account : plan.target;
      const uint32_t term = relay_term_cache::for_relays(db, target.clients, stop);
      const CopyWriter write = swarm_copy_writer(target.clients, db, stop);
      card_to_devices(db, history_key, routed, own, fanned, *devices, target, term, write, stop);
      const ChatStatus state =
          TRY(send_fanout_with_term(target.relay_keys, db, own, routed, fanned, *devices,
                                    history_key, target.clients, term, write, stop));
      if (state != ChatStatus::Failed)
        send_owed_copies(db, history_key, routed, own, fanned, *devices, target, term, stop);
      copy_to_own_devices(db, routed, own, plan, send, stop);
      return state;
    }
    // Without onion routing a route is still taken to a swarm made only of onion services,
    // which a proxy reaches; a direct transport admits no such route, so it builds none.
    if (routed.use_proxy) route = build_onion_route_with_ttl(plan.bases, routed, true, stop);
  }

  bool fresh = false;
  bool renewed = false;
  MessengerSession session =
      TRY(primary_session(db, history_key, routed, cache, send, plan, own, fresh, stop));
  if (route && !TRY(store::crypto_session_send_allowed(db, send.contact_id, kPrimaryDevice))) {
    TRY(refuse_text_rise_for_closed_gate(db, history_key, send.contact_id, send.chat_id,
                                         send.message_id, send.text));
    session = TRY(establish_outbound_via(plan.contact_relays, send.contact_id, send.contact_mailbox,
                                         routed, db, own, stop));
    renewed = true;
  }

  // The own card goes ahead of the message: the contact replies to the mailbox the card names,
  // so a card behind the message left a reply written between the two without an address. The
  // pair root follows the message, once the message was sealed: a root made for a message that
  // could not go would turn the next ones to a pair mailbox the contact was never told of. The
  // own mailbox is read before anything is sent, so a store failure cannot turn a delivered
  // message into an error here.
  std::vector<KeptEnvelope> keep;
  const bool opens = (fresh || renewed) && plan.own_mailbox;
  if (opens)
    (void)send_own_card(db, history_key, routed, plan, route, own, session, send, keep, stop);
  else
    (void)tell_card_news(db, history_key, routed, plan, route, own, session, send, stop);
  bool healed = false;
  const ChatStatus state =
      route
          ? TRY(send_along_fresh_routes(db, history_key, routed, plan, session, send, *route, stop))
          : TRY(send_over_swarm_self_heal_keeping_sealed(
                relay_term_cache::for_relays(db, plan.target.clients, stop), plan.target.clients,
                plan.target.relay_keys, db, session, history_key, message, &keep,
                {.relays = plan.contact_relays,
                 .contact_mailbox = send.contact_mailbox,
                 .transport = routed,
                 .own = own},
                healed, stop));
  if (stop.stop_requested()) return state;

  // A session healed while the message went is new to the contact as well: the card it had
  // does not open for it.
  const bool reopens = healed && plan.own_mailbox;
  if (reopens)
    (void)send_own_card(db, history_key, routed, plan, route, own, session, send, keep, stop);
  if (opens || reopens) {
    const auto root =
        announce_pair_root(db, history_key, routed, plan, route, own, session, send, keep, stop);
    if (root && !route && !plan.pair_override) {
      std::vector<FirstSetEnvelope> first_set;
      for (auto& [id, sealed] : keep) first_set.push_back({std::move(id), std::move(sealed)});
      first_set_retry_arm(db, send.contact_id, send.chat_id, plan.send_mailbox, send.message_id,
                          *root, plan.height, first_set, unix_now_secs());
    }
  }
  if (state != ChatStatus::Failed)
    resend_unshown(db, history_key, routed, plan, route, own, session, send, stop);
  if (const auto waiting = ack_wait_list(db, send.contact_id); !waiting.empty())
    (void)send_recipient_ack(db, routed, session, send.contact_id, kPrimaryDevice, history_key,
                             waiting.front(), stop);
  cache.insert_or_assign(std::string(send.contact_id), std::move(session));
  copy_to_own_devices(db, routed, own, plan, send, stop);
  return state;
}

void card_to_devices(store::EncryptedDb& db, const HistoryKey& history_key,
                     const TransportConfig& transport, const messenger_crypto::DeviceIdentity& own,
                     const SwarmSend& message, std::span<const registration::SendTarget> devices,
                     const SwarmClients& target, uint32_t term, const CopyWriter& write,
                     std::stop_token stop) {
  const auto mailbox = own_mailbox(db);
  if (!mailbox || !*mailbox || contact_send_gate_closed(db, message.contact_id, message.chat_id))
    return;
  const CardNews news = card_news(db, **mailbox);
  if (!news.untold(db, message.contact_id) &&
      !device_session_missing(db, message.contact_id, devices))
    return;
  const std::string id = envelope_id::new_message_id();
  const base::Bytes card = news.card(**mailbox);
  SwarmSend copy = message;
  copy.message_id = id;
  copy.plaintext = card;
  copy.record_row = false;
  auto sent = send_fanout_with_term(target.relay_keys, db, own, transport, copy, devices,
                                    history_key, target.clients, term, write, stop);
  if (sent && *sent != ChatStatus::Failed) news.told(db, message.contact_id);
}

bool card_in_session(store::EncryptedDb& db, const HistoryKey& history_key,
                     const TransportConfig& transport, const messenger_crypto::DeviceIdentity& own,
                     MessengerSession& session, const SwarmSend& message,
                     const SwarmClients& target, bool fresh, std::stop_token stop) {
  auto mailbox = own_mailbox(db);
  if (!mailbox || !*mailbox) return false;
  const SendPlan plan{.send_mailbox = std::string(message.recipient_mailbox),
                      .target = target,
                      .own_mailbox = *mailbox};
  const OneToOneSend send{.contact_id = message.contact_id,
                          .contact_mailbox = message.recipient_mailbox,
                          .chat_id = message.chat_id};
  if (!fresh)
    return tell_card_news(db, history_key, transport, plan, std::nullopt, own, session, send, stop);
  std::vector<KeptEnvelope> keep;
  return send_own_card(db, history_key, transport, plan, std::nullopt, own, session, send, keep,
                       stop);
}

size_t tell_relay_move(store::EncryptedDb& db, const HistoryKey& history_key,
                       const TransportConfig& transport, SessionCache& cache,
                       std::stop_token stop) {
  if (transport.goes_along_onion_routes()) return 0;
  const auto mailbox = own_mailbox(db);
  if (!mailbox || !*mailbox) return 0;
  const auto reach = own_reach_relay(db, **mailbox);
  if (!reach) return 0;
  auto contacts = store::list_crypto_contacts(db);
  if (!contacts) return 0;
  const auto identity = own_primary_identity(db);
  if (!identity) return 0;
  const std::vector<std::string> untellable = contacts_not_told_of_moves(db, **mailbox);
  size_t told = 0;
  for (const auto& contact : *contacts) {
    if (stop.stop_requested()) break;
    const std::string& id = contact.contact_id;
    if (std::ranges::find(untellable, id) != untellable.end() || !relay_untold(db, id, *reach) ||
        !relay_tell_due(db, id, int64_t(unix_now_secs())))
      continue;
    const std::string contact_mailbox = store::get_text(db, store::contact_mailbox_key(id));
    if (contact_mailbox.empty()) continue;
    const OneToOneSend send{.contact_id = id, .contact_mailbox = contact_mailbox, .chat_id = id};
    auto plan = plan_send(db, transport, send, false, stop);
    if (!plan) continue;
    std::optional<MessengerSession> session;
    if (auto cached = cache.find(id); cached != cache.end()) {
      session.emplace(std::move(cached->second));
      cache.erase(cached);
    } else if (auto stored = stored_primary_session(db, id); stored && *stored) {
      session.emplace(std::move(**stored));
    }
    if (!session) continue;
    if (tell_card_news(db, history_key, transport, *plan, std::nullopt, *identity, *session, send,
                       stop))
      ++told;
    cache.insert_or_assign(id, std::move(*session));
  }
  return told;
}

}  // namespace messenger_app::messaging
