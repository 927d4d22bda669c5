/*
 * Fetches one mailbox of this identity, decrypts what came, acknowledges it and moves the stored
 * poll cursor. poll_routed_over_swarm picks the way: one or two onion routes, the relays of the
 * swarm directly, or the profile's own relay when no swarm is known. The direct ways share
 * poll_mailbox_and_route_inner, which pages through a single relay, and in a swarm the
 * acknowledgements are then fanned out to the other relays. Relay failures are collected in the
 * round's shared watch and silent list and rarely end the poll, while other errors do. Within a
 * batch the order is decrypt, acknowledge, advance the cursor, with the stop tested between these
 * steps.
 */
#include "messenger_app/mail_sync/mailbox_poll.h"

#include <algorithm>
#include <span>
#include <variant>

#include "base/utf8.h"
#include "messenger_app/acks/onion_acks.h"
#include "messenger_app/decryption/account_envelopes.h"
#include "messenger_app/mail_sync/onion_poll_json.h"
#include "messenger_app/mail_sync/poll_cursor.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/onion/onion_route.h"
#include "messenger_app/onion/onion_transport.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"

namespace messenger_app::messaging {

namespace proto = messenger_relay_protocol;
namespace rc = messenger_relay_client;
using messenger_registration::onion::OnionHop;

namespace {

// Keeps the order of the batch, on which the choice of the next cursor depends.
std::vector<std::string> ids_of(std::span<const proto::Envelope> envelopes) {
  std::vector<std::string> ids;
  ids.reserve(envelopes.size());
  for (const proto::Envelope& envelope : envelopes) ids.push_back(envelope.header.envelope_id);
  return ids;
}

// The single onion poll of the mailbox along `hops`; no second page and no fan-out.
Result<size_t> poll_over_swarm_onion(const PollRound& round, OwnMailbox& mailbox,
                                     const std::vector<OnionHop>& hops) {
  // The last hop is the relay that holds the mailbox, so the cursor is read and saved under its
  // name.
  const std::string relay = onion_mailbox_relay(hops);
  const proto::CursorOnionPollRequest request =
      account_onion_poll(round.db, hops, mailbox.mailbox, mailbox.owner_token);
  std::optional<std::string> cursor = request.poll_cursor;
  // The same text serves twice: as the request, and as the reference size for the acknowledgement
  // sent along the route.
  const std::string serialized = onion_poll_json(request);
  const std::vector<proto::Envelope> envelopes =
      TRY(onion_poll_page(round, hops, mailbox.mailbox, serialized));
  const std::vector<std::string> fetched = ids_of(envelopes);

  // A failed decryption returns before anything is acknowledged and before the cursor moves, so
  // the batch stays reachable for the next poll.
  AccountEnvelopesOutcome outcome = TRY(decrypt_account_envelopes(
      inbound_batch(round, std::string(mailbox.account_mailbox), nullptr), mailbox.slot, mailbox.identity, envelopes));
  if (round.stop.stop_requested()) return base::fail(poll_stopped());
  auto acked = ack_own_over_onion(outcome.acknowledge, hops, round.transport, mailbox.mailbox,
                                  mailbox.owner_token, base::as_bytes(serialized), round.stop);
  if (round.stop.stop_requested()) return base::fail(poll_stopped());
  // A failed acknowledgement acknowledged nothing: the cursor passes the whole batch, which
  // the next poll then does not fetch again from this hop.
  const std::vector<std::string> acknowledged =
      acked ? std::move(acked).value() : std::vector<std::string>();
  // With a, b and c fetched and a failed acknowledgement, the cursor moves to c. If b is held it
  // stops at a, so that b is fetched again.
  advance_poll_cursor(round.db, mailbox.mailbox, relay, cursor, fetched, acknowledged,
                      outcome.held);
  return outcome.delivered;
}

// The first page of the mailbox at each of `bases`, asked side by side (first_pages) after
// the cursors were read; nothing for a relay silent in the round or whose client is refused,
// which is not asked here.
std::vector<std::optional<PolledPage>> first_pages_of(const PollRound& round,
                                                      const OwnMailbox& mailbox,
                                                      std::span<const std::string> bases) {
  // The three vectors run parallel to bases. Clients is sized up front because asked keeps
  // pointers into it; growing it later would leave them dangling.
  std::vector<std::optional<rc::RelayClient>> clients(bases.size());
  std::vector<const rc::RelayClient*> asked(bases.size(), nullptr);
  std::vector<std::optional<std::string>> cursors(bases.size());
  for (size_t i = 0; i < bases.size(); ++i) {
    if (silent_in_round(round, bases[i])) continue;
    auto client = swarm_routing::relay_client(bases[i], round.transport);
    if (!client) continue;
    clients[i] = std::move(client).value();
    asked[i] = &*clients[i];
    cursors[i] = load_poll_cursor(round.db, mailbox.mailbox, bases[i]);
  }
  const proto::PollRequest request{.mailbox = std::string(mailbox.mailbox),
                                   .owner_token = mailbox.owner_token,
                                   .read_token = {},
                                   .max = kPollBatch};
  std::vector<PolledPage> pages =
      first_pages(asked, request, cursors, rc::transport_timeouts(round.transport).hedge,
                  round.silent.get(), round.stop);
  std::vector<std::optional<PolledPage>> out(bases.size());
  for (size_t i = 0; i < bases.size(); ++i) {
    // A relay that was not asked keeps an empty entry, which makes poll_mailbox_and_route_inner
    // fetch the first page itself.
    if (asked[i]) out[i] = std::move(pages[i]);
  }
  return out;
}

// Where the network names no relay: the profile's own relay, then the relay it left while that
// is read on. What either delivered; the own relay's error when neither answered.
Result<size_t> poll_own_and_left_relay(const PollRound& round, OwnMailbox& mailbox) {
  // Each of the two relays gets an acknowledgement round of its own with the single index 0;
  // nothing is fanned out between them.
  AckRound acks(1);
  Result<size_t> own = poll_mailbox_and_route_inner(round, mailbox, round.relay_url, 0, acks);
  // The own relay's result stands alone when there is no other relay to read, when the round was
  // stopped, or when the error is not a relay failure and so would not be cured by asking
  // elsewhere.
  if (!round.left || round.left->base == round.relay_url || round.stop.stop_requested() ||
      (!own && own.error().kind != MessagingError::Kind::Relay))
    return own;
  AckRound left_acks(1);
  Result<size_t> left =
      poll_mailbox_and_route_inner(round, mailbox, round.left->base, 0, left_acks);
  // Both answered: 2 from the own relay and 3 from the left one give 5. When just one answered,
  // its count is returned below and the other's failure is noted for the observed poll.
  if (left && own) return *own + *left;
  if (!left && left.error().kind != MessagingError::Kind::Relay) return left;
  if (left) {
    note_mailbox_poll_failure(round);
    return *left;
  }
  if (own) note_mailbox_poll_failure(round);
  return own;
}

}  // namespace

// The batch points at the round's transport, so it must not outlive the round. The account mailbox
// is passed separately because the polled mailbox may be a different one; direct is null where no
// relay client is handed to the decryption.
InboundBatch inbound_batch(const PollRound& round, std::string account_mailbox,
                           rc::RelayClient* direct) {
  return InboundBatch{.db = round.db,
                      .history_key = round.history_key,
                      .account_mailbox = std::move(account_mailbox),
                      .direct = direct,
                      .transport = &round.transport,
                      .attachments_dir = round.attachments_dir,
                      .handlers = round.handlers,
                      .stop = round.stop,
                      .sessions = round.sessions,
                      .stored = round.stored};
}

// The round is const but the watch is shared behind a pointer, so the flag reaches the observer.
// It is only ever raised here, and a round without a watch drops the note.
void note_mailbox_poll_failure(const PollRound& round) {
  if (round.watch) round.watch->failed = true;
}

// A stop looks like an ordinary Relay error. Callers that tolerate relay failures must therefore
// test the stop token before they judge the error, or they would carry on with a stopped round.
MessagingError poll_stopped() {
  return MessagingError::relay(rc::RelayClientError::Kind::RelayUnavailable);
}

// Sends the serialized request along the route and decodes the reply. The mailbox is reported as
// available to the receipt retries only after a readable list arrived; a reply that does not parse
// is a Crypto error, not a relay failure.
Result<std::vector<proto::Envelope>> onion_poll_page(const PollRound& round,
                                                     const std::vector<OnionHop>& hops,
                                                     std::string_view mailbox,
                                                     std::string_view request) {
  base::Bytes reply = TRY(onion_terminal_roundtrip(base::Bytes(request.begin(), request.end()),
                                                   hops, round.transport, round.stop));
  if (round.stop.stop_requested()) return base::fail(poll_stopped());
  auto envelopes = read_envelope_list(reply);
  if (!envelopes) return base::fail(MessagingError::Kind::Crypto);
  receipt_retry::ack_retry_mailbox_available(round.db, mailbox, onion_mailbox_relay(hops),
                                             unix_now_secs());
  return std::move(envelopes).value();
}

// Relay names are bytes in the route, so invalid UTF-8 is replaced; loading and saving a cursor
// must both go through this form to find the same entry.
std::string onion_mailbox_relay(const std::vector<OnionHop>& hops) {
  if (hops.empty()) return {};
  return base::lossy_utf8(hops.back().base);
}

// The cursor belongs to the last hop: a route ending at another relay continues from that relay's
// own position, or from the start if none is stored.
proto::CursorOnionPollRequest account_onion_poll(messenger_store::EncryptedDb& db,
                                                 const std::vector<OnionHop>& hops,
                                                 std::string_view mailbox,
                                                 const base::Bytes& owner_token) {
  proto::CursorOnionPollRequest request;
  request.mailbox = std::string(mailbox);
  request.owner_token = owner_token;
  request.max = uint32_t(kPollBatch);
  request.poll_cursor = load_poll_cursor(db, mailbox, onion_mailbox_relay(hops));
  return request;
}

// Pages through one relay. relay_index must be the relay's place in acks, and first, when given,
// must be a page fetched from the cursor stored for this mailbox and relay, since the paging
// continues from there.
Result<size_t> poll_mailbox_and_route_inner(const PollRound& round, OwnMailbox& mailbox,
                                            std::string_view relay_base, size_t relay_index,
                                            AckRound& acks, std::optional<PolledPage> first) {
  auto client = swarm_routing::relay_client(relay_base, round.transport);
  if (!client) return base::fail(MessagingError::relay(client.error().into_relay_error()));
  std::optional<std::string> cursor = load_poll_cursor(round.db, mailbox.mailbox, relay_base);
  const proto::PollRequest request{.mailbox = std::string(mailbox.mailbox),
                                   .owner_token = mailbox.owner_token,
                                   .read_token = {},
                                   .max = kPollBatch};
  size_t total = 0;
  for (size_t page = 0; page < kPollPagesPerRelay; ++page) {
    PolledPage envelopes = page == 0 && first
                               ? std::move(*first)
                               : client->poll_mailbox_after(request, cursor, round.stop);
    if (round.stop.stop_requested()) return base::fail(poll_stopped());
    if (!envelopes) {
      // Without a first page there is nothing to report, so the error goes to the caller. A
      // failure on a later page keeps the messages already delivered and is merely noted.
      if (page == 0) return base::fail(MessagingError::relay(envelopes.error()));
      note_mailbox_poll_failure(round);
      return total;
    }
    receipt_retry::ack_retry_mailbox_available(round.db, mailbox.mailbox, client->base(),
                                               unix_now_secs());
    // Records for the relay the profile left that it answered, and whether it still had envelopes.
    // Once held is true, a later empty page does not clear it.
    if (round.left && relay_base == round.left->base) {
      round.left->answered = true;
      round.left->held = round.left->held || !envelopes->empty();
    }
    const bool full = envelopes->size() >= kPollBatch;
    const std::vector<std::string> fetched = ids_of(*envelopes);

    AccountEnvelopesOutcome outcome = TRY(decrypt_account_envelopes(
        inbound_batch(round, std::string(mailbox.account_mailbox), &*client), mailbox.slot, mailbox.identity, *envelopes));
    total += outcome.delivered;
    if (round.stop.stop_requested()) return base::fail(poll_stopped());
    auto acked =
        ack_own_on(*client, mailbox.mailbox, mailbox.owner_token, outcome.acknowledge, round.stop);
    if (round.stop.stop_requested()) return base::fail(poll_stopped());
    // A failed acknowledgement leaves the batch on the relay and the cursor where it was: the
    // next poll fetches the batch again.
    bool moved = false;
    bool progress = false;
    if (acked) {
      // Also updates the local cursor, from which the next page is then requested.
      moved = advance_poll_cursor(round.db, mailbox.mailbox, relay_base, cursor, fetched, *acked,
                                  outcome.held);
      progress = !acked->empty() || moved;
    }
    acks.note(relay_index, acked);
    // A full page goes on if something was acknowledged or the cursor moved; a short one only if
    // the cursor moved. A short page acknowledged completely ends the loop, as no unacknowledged
    // id is left to move to. A failed acknowledgement ends it in both cases, because the same
    // batch would come again.
    if (full ? !progress : !moved) break;
  }
  return total;
}

bool silent_in_round(const PollRound& round, std::string_view base) {
  return round.silent && round.silent->contains(base);
}

// Only an error that means no answer silences the relay for the round. A relay that answered with
// a refusal is asked again, and errors without a relay payload are ignored.
void note_relay_error(const PollRound& round, std::string_view base, const MessagingError& error) {
  const auto* relay = std::get_if<rc::RelayClientError>(&error.payload);
  if (round.silent && relay && relay->unanswered()) round.silent->add(base);
}

Result<size_t> poll_routed_over_swarm(const PollRound& round, OwnMailbox& mailbox) {
  // A relay of the swarm that gave no answer to one route of the round is not waited for again.
  GhostPollRoute route = ghost_poll_route(round.db, mailbox.mailbox, round.transport, round.stop,
                                          round.silent.get());
  if (std::holds_alternative<GhostPollRoute::NoRoute>(route.value))
    return base::fail(MessagingError::relay(rc::RelayClientError::Kind::ProxyRequired));
  if (auto* onion = std::get_if<GhostPollRoute::Onion>(&route.value)) {
    // An error on the first route is returned at once; the second route is tried only after the
    // first one succeeded.
    size_t total = TRY(poll_over_swarm_onion(round, mailbox, onion->hops));
    // Once more through the swarm's other members, for what came while the first route's
    // terminal was down or cut off; a relay failure there leaves the first poll's answer.
    if (auto other = another_poll_route(round.db, mailbox.mailbox, round.transport, onion->hops,
                                        round.stop, round.silent.get())) {
      Result<size_t> more = poll_over_swarm_onion(round, mailbox, *other);
      // Tested before the error is judged, because a stop arrives as a Relay error and would
      // otherwise pass for a tolerated failure of the second route.
      if (round.stop.stop_requested()) return base::fail(poll_stopped());
      if (more) {
        total += *more;
      } else if (more.error().kind != MessagingError::Kind::Relay) {
        return base::fail(more.error());
      }
    }
    return total;
  }
  if (round.stop.stop_requested()) return base::fail(poll_stopped());

  // No known swarm is different from an empty one: without a list the profile's own relay is
  // asked, while an empty list runs through to the Crypto error at the end.
  std::optional<std::vector<std::string>> bases =
      swarm_routing::swarm_bases(round.db, mailbox.mailbox, round.transport.use_proxy);
  if (!bases) return poll_own_and_left_relay(round, mailbox);
  std::vector<std::optional<PolledPage>> first = first_pages_of(round, mailbox, *bases);
  if (round.stop.stop_requested()) return base::fail(poll_stopped());
  AckRound acks(bases->size());
  size_t total = 0;
  bool answered = false;
  std::optional<MessagingError> relay_error;
  std::optional<MessagingError> stop_error;
  for (const std::string& base : *bases) {
    if (round.stop.stop_requested()) return base::fail(poll_stopped());
    // A silent relay costs no request but still counts as a failure, so the observed poll does not
    // look complete.
    if (silent_in_round(round, base)) {
      note_mailbox_poll_failure(round);
      relay_error = MessagingError::relay(rc::RelayClientError::no_answer());
      continue;
    }
    // The index ties the relay to its first page, its notes in acks and its client in the fan-out.
    const size_t index = size_t(std::find(bases->begin(), bases->end(), base) - bases->begin());
    Result<size_t> polled =
        poll_mailbox_and_route_inner(round, mailbox, base, index, acks, std::move(first[index]));
    if (polled) {
      total += *polled;
      answered = true;
    } else if (polled.error().kind == MessagingError::Kind::Relay) {
      note_mailbox_poll_failure(round);
      note_relay_error(round, base, polled.error());
      relay_error = polled.error();
    } else {
      // Not a relay's fault, so the remaining relays are skipped. The error is held back until the
      // acknowledgements already noted have been fanned out.
      stop_error = polled.error();
      break;
    }
  }
  if (round.stop.stop_requested()) return base::fail(poll_stopped());
  // Relays without a usable client keep an empty place, so that positions still match the indexes
  // noted in acks.
  std::vector<std::optional<rc::RelayClient>> clients;
  clients.reserve(bases->size());
  for (const std::string& base : *bases) {
    auto client = silent_in_round(round, base)
                      ? base::fail(rc::RelayClientError::no_answer())
                      : swarm_routing::relay_client_or_unavailable(base, round.transport);
    clients.push_back(client ? std::optional(std::move(client).value()) : std::nullopt);
  }
  fan_out_acks(clients, mailbox.mailbox, mailbox.owner_token, acks, round.stop);

  // The stop error wins even if relays answered before it. Otherwise one answer is enough: relays
  // giving 2, no answer and 1 yield 3 with the failure noted, and the last relay error is returned
  // only when none answered.
  if (stop_error) return base::fail(*stop_error);
  if (answered) return total;
  if (relay_error) return base::fail(*relay_error);
  return base::fail(MessagingError::Kind::Crypto);
}

}  // namespace messenger_app::messaging
