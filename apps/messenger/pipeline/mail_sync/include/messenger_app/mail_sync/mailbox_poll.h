// Fetching what waits in one own mailbox (the account mailbox, a pair mailbox or the request
// mailbox): page by page from every relay of its swarm, one relay after another, or, in ghost
// mode, with one poll along an onion route through that swarm and one more along a route
// through the swarm's other members (another_poll_route). Every page goes to the
// account-envelope decryption; what it finished is acknowledged at the relay it came from and,
// once the walk is over, at every other relay of the swarm, and the relay's poll cursor moves
// past what stays there. Blocking calls on the messaging worker's thread with its store
// connection; each relay request takes the round's stop token, and nothing (no cursor, no
// marker, no decryption) is written once a stop is seen.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/acks/mailbox_acks.h"
#include "messenger_app/delivery/first_pages.h"
#include "messenger_app/delivery/silent_relays.h"
#include "messenger_app/inbound/dispatch.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/messaging/session_cache.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_registration/onion.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/onion.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// Envelopes asked for per poll request, pages per relay and call; a page of kPollBatch or more
// is full.
inline constexpr uint64_t kPollBatch = 50;
inline constexpr size_t kPollPagesPerRelay = 4;

// Whether some mailbox or relay failed during an observed poll, although the poll as a whole
// may have succeeded. Lives for one observed poll on its caller's stack.
struct PollWatch {
  bool failed = false;
};

// The relay the profile moved away from, read in a round beside the own one (where the network
// names no relay for a mailbox): whether a poll there answered, and whether it held anything.
// Lives for one round on its caller's stack.
struct LeftRelayRound {
  std::string base;
  bool answered = false;
  bool held = false;
};

// What every mailbox poll of a round works with, borrowed from the worker for the round.
struct PollRound {
  messenger_store::EncryptedDb& db;
  const HistoryKey& history_key;
  const messenger_relay_client::TransportConfig& transport;
  // The profile's relay address: polled alone when a mailbox's swarm cannot be resolved.
  std::string relay_url;
  std::optional<std::filesystem::path> attachments_dir;
  const InboundHandlers& handlers;
  std::stop_token stop;
  PollWatch* watch = nullptr;  // the observed poll's, none outside one
  // The worker's session cache when the job lent it: a contact whose session a poll saves
  // loses its entry.
  SessionCache* sessions = nullptr;
  // The caller's list of the chat rows the round stores or changes (StoredRow), when it keeps
  // one: the mailboxes' dispatches append to it in the order they write.
  std::vector<StoredRow>* stored = nullptr;
  LeftRelayRound* left = nullptr;  // the round's, when the profile moved and reads its old relay
  // The relays that gave no answer at all earlier in the round (and its copies): the round's
  // later mailboxes ask them nothing, so that a relay cut off costs the round one stall.
  std::shared_ptr<SilentRelays> silent = std::make_shared<SilentRelays>();
};

// The batch that decrypts what one of the round's mailboxes fetched, over the round's store,
// handlers and caches; `direct` is the relay client that fetched it, none over onion.
InboundBatch inbound_batch(const PollRound& round, std::string account_mailbox,
                           messenger_relay_client::RelayClient* direct);

// Whether the relay at `base` gave no answer earlier in the round; then it is passed over.
bool silent_in_round(const PollRound& round, std::string_view base);
// Notes the relay at `base` as silent for the rest of the round when `error` is a relay's
// failure to answer at all.
void note_relay_error(const PollRound& round, std::string_view base, const MessagingError& error);

// Sets the round's failure flag; does nothing outside an observed poll.
void note_mailbox_poll_failure(const PollRound& round);

// What a poll answers once it saw the round's stop: the error of a relay request cut off
// (Relay(RelayUnavailable)); the worker drops it with the rest of the stopped round.
MessagingError poll_stopped();

// One own mailbox and the slot account that decrypts what arrives in it.
struct OwnMailbox {
  // The slot's account as the worker holds it; a first contact that commits replaces it.
  messenger_crypto::DeviceIdentity& identity;
  std::string_view slot;             // "primary" or "request"
  std::string_view account_mailbox;  // handed on to the decryption; empty when there is none
  std::string_view mailbox;          // the polled one
  const base::Bytes& owner_token;    // sent as stored
};

// The onion poll of `mailbox` at the route's last hop: read token empty, kPollBatch envelopes,
// the cursor stored for the mailbox at that hop's address.
messenger_relay_protocol::CursorOnionPollRequest account_onion_poll(
    messenger_store::EncryptedDb& db,
    const std::vector<messenger_registration::onion::OnionHop>& hops, std::string_view mailbox,
    const base::Bytes& owner_token);
// The address of the route's last hop (invalid UTF-8 replaced); empty for no hops.
std::string onion_mailbox_relay(const std::vector<messenger_registration::onion::OnionHop>& hops);

// The page that the route's last hop answers to the poll `request` (its JSON) of `mailbox`,
// noted as served for the receipt retries: the round trip's error, or Crypto for an answer that
// is no list of envelopes.
Result<std::vector<messenger_relay_protocol::Envelope>> onion_poll_page(
    const PollRound& round, const std::vector<messenger_registration::onion::OnionHop>& hops,
    std::string_view mailbox, std::string_view request);

// Up to kPollPagesPerRelay pages of the mailbox at one relay, slot `relay_index` of `acks`: a
// further page only after a full page that made progress (something acknowledged or the
// cursor moved) or a short page that moved the cursor. The visible messages delivered, or:
// Relay for a refused client or a first page that fails (a later page that fails is noted and
// ends the relay's pass with what it counted), the decryption's error at once on any page.
// `first`, when given, is the relay's answer for the first page, asked beforehand.
Result<size_t> poll_mailbox_and_route_inner(const PollRound& round, OwnMailbox& mailbox,
                                            std::string_view relay_base, size_t relay_index,
                                            AckRound& acks, std::optional<PolledPage> first = {});

// The mailbox over its whole swarm (the relay URL alone when the swarm cannot be resolved, and
// then the round's left relay too), or
// along an onion route in ghost mode. The visible messages delivered by the relays that
// answered; otherwise, in this order: a decryption or store error (which ends the walk; what
// was acknowledged is still fanned out), the last relay error, Crypto for an empty swarm.
// Ghost mode without a route is Relay(ProxyRequired) with nothing sent.
Result<size_t> poll_routed_over_swarm(const PollRound& round, OwnMailbox& mailbox);

}  // namespace messenger_app::messaging
