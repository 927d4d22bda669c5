/*
 * Sends a raw payload to a contact's mailbox over the swarm, in the stored primary session or,
 * when there is none, in one set up for it. The message id is derived from the contact and the
 * payload, so repeating a send gives the same id. The send asks for no chat row.
 */
#include "messenger_app/one_to_one/raw_send.h"

#include "blake3/blake3.h"
#include "messenger_app/delivery/contact_relay.h"
#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/outbound/send_gate.h"
#include "messenger_app/outbound/session_setup.h"
#include "messenger_app/swarm_write/kept_sealed_send.h"

namespace messenger_app::messaging {

using messenger_relay_client::RelayClientError;

// The payload goes in as its BLAKE3 digest, so the keyed input stays short however long the
// payload is. Another contact, payload or history key gives another name.
std::string raw_envelope_name(const HistoryKey& history_key, std::string_view contact_id,
                              base::ByteView payload) {
  const blake3::Digest digest = blake3::hash(payload);
  return envelope_id::keyed(history_key.view(), "olmraw",
                            {base::as_bytes(contact_id), base::ByteView(digest)});
}

Result<ChatStatus> cached_send_olm_raw(messenger_store::EncryptedDb& db,
                                       const HistoryKey& history_key,
                                       const messenger_relay_client::TransportConfig& transport,
                                       std::string_view contact_id,
                                       std::string_view contact_mailbox, base::ByteView payload,
                                       std::stop_token stop) {
  // Refused before the swarm clients are built, so a transport set to onion routes is not bypassed
  // by a direct send.
  if (transport.goes_along_onion_routes())
    return base::fail(MessagingError::relay(RelayClientError::Kind::ProxyRequired));
  const SwarmClients swarm = contact_swarm_clients(db, contact_id, contact_mailbox, transport);
  const auto own = TRY(own_primary_identity(db));
  auto stored = TRY(stored_primary_session(db, contact_id));
  if (!stored) {
    // Asked before the set-up, so a closed gate ends the call without a new session being
    // established.
    TRY(refuse_rise_for_closed_gate(db, contact_id, kRawOlmChat));
    stored.emplace(TRY(establish_outbound_via(swarm.clients, contact_id, contact_mailbox, transport,
                                              db, own, stop)));
  }
  const std::string name = raw_envelope_name(history_key, contact_id, payload);
  const uint32_t term = relay_term_cache::for_relays(db, swarm.clients, stop);
  const SwarmSend send{.contact_id = contact_id,
                       .chat_id = kRawOlmChat,
                       .recipient_mailbox = contact_mailbox,
                       .message_id = name,
                       .plaintext = payload,
                       .record_row = false};
  return send_over_swarm_with_term(term, swarm.clients, swarm.relay_keys, db, *stored, history_key,
                                   send, stop);
}

}  // namespace messenger_app::messaging
