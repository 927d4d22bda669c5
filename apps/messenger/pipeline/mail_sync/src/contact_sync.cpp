/*
 * Runs one sync pass for a single chat: the account mailbox first, then the contact's pair
 * mailboxes, carrying the contact's primary session by hand through the decryption.
 * cached_sync_once prepares the pass and picks the way: an onion route leads to sync_onion with a
 * single poll, otherwise sync_direct asks the relays of the swarm themselves. The session leaves
 * the cache at the start and returns through keep once the account mailbox is done, before the
 * pair mailboxes are polled. A raised stop is tested between the blocking steps and ends the pass
 * with poll_stopped, dropping partial counts.
 */
#include "messenger_app/mail_sync/contact_sync.h"

#include <variant>

#include "messenger_app/acks/mailbox_acks.h"
#include "messenger_app/acks/onion_acks.h"
#include "messenger_app/chain_heights/chain_heights.h"
#include "messenger_app/decryption/contact_envelopes.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/mail_sync/onion_poll_json.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/onion/onion_route.h"
#include "messenger_app/pair_mailboxes/pair_mailbox_registration.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

namespace proto = messenger_relay_protocol;
namespace rc = messenger_relay_client;
namespace store = messenger_store;
using messenger_crypto::DeviceIdentity;
using messenger_crypto::MessengerSession;
using messenger_registration::onion::OnionHop;

namespace {

// The contact's primary session: the cache's (its entry removed), else the stored one.
Result<std::optional<MessengerSession>> take_primary(store::EncryptedDb& db, SessionCache& cache,
                                                     std::string_view contact) {
  // The cached session is moved out and its entry erased, so the pass holds the one live copy. A
  // pass that ends early puts nothing back, and the next one starts from the stored row.
  if (auto cached = cache.find(std::string(contact)); cached != cache.end()) {
    std::optional<MessengerSession> session(std::move(cached->second));
    cache.erase(cached);
    return session;
  }
  std::optional<store::CryptoSessionRow> row =
      TRY(store::get_crypto_session(db, contact, kPrimarySlot));
  // No stored session is a normal answer and the caller goes on with an empty optional; a blob
  // that does not deserialize fails with Crypto instead.
  if (!row) return std::optional<MessengerSession>();
  const std::string peer = TRY(pinned_curve(db, contact)).value_or(std::string());
  auto session = MessengerSession::deserialize(row->session_blob.view(), peer);
  if (!session) return base::fail(MessagingError::Kind::Crypto);
  return std::optional<MessengerSession>(std::move(session).value());
}

// An absent session leaves the cache as it is; a present one replaces the contact's entry.
void keep(SessionCache& cache, std::string_view contact, std::optional<MessengerSession> session) {
  if (session) cache.insert_or_assign(std::string(contact), std::move(*session));
}

// The account mailbox at every relay of its swarm, at most kPollPagesPerRelay pages each.
Result<size_t> sync_direct(const PollRound& round, SessionCache& cache, const ChatSync& chat,
                           AccountSide& start, uint64_t height,
                           std::optional<MessengerSession> primary) {
  std::vector<rc::RelayClient> clients =
      swarm_clients_or_fallback(round.db, start.mailbox, round.transport);
  // One place per relay, by its index in clients; the notes below and the slots of the fan-out
  // rely on the same order.
  AckRound acks(clients.size());
  const proto::PollRequest request{.mailbox = start.mailbox,
                                   .owner_token = start.owner_token,
                                   .read_token = {},
                                   .max = kPollBatch};
  // The first pages side by side; the later ones, rare, relay by relay.
  std::vector<const rc::RelayClient*> asked;
  for (const rc::RelayClient& client : clients) asked.push_back(&client);
  std::vector<PolledPage> first =
      first_pages(asked, request, std::vector<std::optional<std::string>>(clients.size()),
                  rc::transport_timeouts(round.transport).hedge, round.silent.get(), round.stop);
  if (round.stop.stop_requested()) return base::fail(poll_stopped());
  size_t total = 0;
  bool any_success = false;
  std::optional<MessagingError> relay_error;
  std::optional<MessagingError> decryption_error;
  // A decryption error ends the loop over the relays, while a relay's failure just moves on to the
  // next relay.
  for (size_t i = 0; i < clients.size() && !decryption_error; ++i) {
    if (silent_in_round(round, clients[i].base())) {
      note_mailbox_poll_failure(round);
      relay_error = MessagingError::relay(rc::RelayClientError::no_answer());
      continue;
    }
    for (size_t attempt = 0; attempt < kPollPagesPerRelay; ++attempt) {
      PolledPage page =
          attempt == 0 ? std::move(first[i]) : clients[i].poll_mailbox(request, round.stop);
      if (round.stop.stop_requested()) return base::fail(poll_stopped());
      if (!page) {
        note_mailbox_poll_failure(round);
        note_relay_error(round, clients[i].base(), MessagingError::relay(page.error()));
        // A later page is asked for only after an earlier one was decrypted, so any_success is
        // already set then and the error could not become the answer; the failure is still noted
        // for the observed poll.
        if (attempt == 0) relay_error = MessagingError::relay(page.error());
        break;
      }
      receipt_retry::ack_retry_mailbox_available(round.db, start.mailbox, clients[i].base(),
                                                 unix_now_secs());
      const bool full = page->size() >= kPollBatch;
      auto decrypted =
          decrypt_contact_envelopes(inbound_batch(round, start.mailbox, nullptr), chat.contact_id, chat.chat_id,
                                    start.identity, std::move(primary), *page);
      // A moved-from optional still counts as holding a value, so it is emptied here. After a
      // success it is refilled from the outcome; after a Relay error the next relay's batch is
      // decrypted without a session handed in.
      primary.reset();
      if (round.stop.stop_requested()) return base::fail(poll_stopped());
      if (!decrypted) {
        // A Relay error from the decryption costs this relay alone. Another kind ends the whole
        // loop, yet the acknowledgements gathered so far are still spread before it is returned.
        if (decrypted.error().kind == MessagingError::Kind::Relay) {
          relay_error = decrypted.error();
        } else {
          note_mailbox_poll_failure(round);
          decryption_error = decrypted.error();
        }
        break;
      }
      total += decrypted->delivered;
      any_success = true;
      primary = std::move(decrypted->session);
      auto acked = ack_own_on(clients[i], start.mailbox, start.owner_token, decrypted->acknowledge,
                              round.stop);
      if (round.stop.stop_requested()) return base::fail(poll_stopped());
      // The request stays the same from page to page and carries no cursor, so another page is
      // worth asking for only when this one was full and the relay acknowledged at least one
      // envelope of it.
      const bool removed = acked && !acked->empty();
      acks.note(i, acked);
      if (!full || !removed) break;
    }
  }
  // Silent relays keep an empty slot rather than being left out, or the indexes noted in acks
  // would point at the wrong relays.
  std::vector<std::optional<rc::RelayClient>> slots;
  for (const rc::RelayClient& client : clients) {
    slots.push_back(silent_in_round(round, client.base()) ? std::nullopt : std::optional(client));
  }
  fan_out_acks(slots, start.mailbox, start.owner_token, acks, round.stop);
  if (round.stop.stop_requested()) return base::fail(poll_stopped());
  // Returned ahead of keep: after a failed decryption no session goes back into the cache and the
  // pair mailboxes are not polled.
  if (decryption_error) return base::fail(*decryption_error);

  // Has to come before the pair polls. They share this cache through round.sessions, and a session
  // they save removes the contact's entry; keeping ours afterwards would put an outdated session
  // back over the saved one.
  keep(cache, chat.contact_id, std::move(primary));
  const size_t pairs =
      poll_pair_mailboxes(round, start.identity, start.mailbox, chat.contact_id, height);
  if (round.stop.stop_requested()) return base::fail(poll_stopped());
  // One relay that answered is enough, even with nothing delivered: 0 is then a valid result. With
  // no relay answering, 2 messages from the pair mailboxes still give 2 instead of the relay's
  // error.
  if (any_success || pairs > 0) return total + pairs;
  if (relay_error) return base::fail(*relay_error);
  // Reached when there was no relay to ask at all, since each relay asked leaves a success or an
  // error behind.
  return base::fail(MessagingError::Kind::Crypto);
}

// The account mailbox with one poll along the route to its last hop.
Result<size_t> sync_onion(const PollRound& round, SessionCache& cache, const ChatSync& chat,
                          AccountSide& start, uint64_t height,
                          std::optional<MessengerSession> primary,
                          const std::vector<OnionHop>& hops) {
  proto::OnionPollRequest request;
  request.mailbox = start.mailbox;
  request.owner_token = start.owner_token;
  request.max = uint32_t(kPollBatch);
  // A failed poll or decryption returns at once, so the pair mailboxes are not reached and the
  // session taken from the cache is not put back.
  const std::vector<proto::Envelope> envelopes =
      TRY(onion_poll_page(round, hops, start.mailbox, onion_poll_json(request)));
  ContactEnvelopesOutcome decrypted =
      TRY(decrypt_contact_envelopes(inbound_batch(round, start.mailbox, nullptr), chat.contact_id, chat.chat_id,
                                    start.identity, std::move(primary), envelopes));
  if (round.stop.stop_requested()) return base::fail(poll_stopped());
  keep(cache, chat.contact_id, std::move(decrypted.session));
  // The cursor poll of the same route is the size the acknowledgements must not exceed.
  const std::string reference =
      onion_poll_json(account_onion_poll(round.db, hops, start.mailbox, start.owner_token));
  (void)ack_own_over_onion(decrypted.acknowledge, hops, round.transport, start.mailbox,
                           start.owner_token, base::as_bytes(reference), round.stop);
  if (round.stop.stop_requested()) return base::fail(poll_stopped());
  const size_t pairs =
      poll_pair_mailboxes(round, start.identity, start.mailbox, chat.contact_id, height);
  return decrypted.delivered + pairs;
}

}  // namespace

Result<size_t> cached_sync_once(const PollRound& given, SessionCache& cache, const ChatSync& chat) {
  // Every session this pass saves takes its contact's entry out of the cache.
  PollRound round = given;
  round.sessions = &cache;
  AccountSide start = TRY(load_account_side(round.db));
  // Read once and used for both the registration and the pair polls, so that both work on the same
  // epoch.
  const uint64_t height = registration::mailbox_epoch_height(round.db);
  (void)ensure_pair_mailboxes_registered(round.db, round.transport, chat.contact_id, height,
                                         round.stop);
  if (round.stop.stop_requested()) return base::fail(poll_stopped());
  // Taken as late as possible: a failed account load or a stop during the registration leaves the
  // cached session in place.
  std::optional<MessengerSession> primary = TRY(take_primary(round.db, cache, chat.contact_id));

  GhostPollRoute route = ghost_poll_route(round.db, start.mailbox, round.transport, round.stop);
  if (std::holds_alternative<GhostPollRoute::NoRoute>(route.value))
    return base::fail(MessagingError::relay(rc::RelayClientError::Kind::ProxyRequired));
  if (round.stop.stop_requested()) return base::fail(poll_stopped());
  if (auto* onion = std::get_if<GhostPollRoute::Onion>(&route.value))
    return sync_onion(round, cache, chat, start, height, std::move(primary), onion->hops);
  return sync_direct(round, cache, chat, start, height, std::move(primary));
}

}  // namespace messenger_app::messaging
