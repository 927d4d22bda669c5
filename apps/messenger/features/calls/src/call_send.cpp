/*
 * Sends one call signal through a single relay. The entry point builds the client and looks up the
 * storage term, then lends both to the function that loads the own identity, finds or sets up the
 * contact's session, wraps the text, names the envelope and sends it. Each step before the send
 * returns early on error, so the send runs only with identity and session both in hand.
 */
#include "messenger_app/calls/call_send.h"

#include <optional>
#include <span>

#include "blake3/blake3.h"
#include "messenger_app/calls/call_signal.h"
#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/outbound/send_gate.h"
#include "messenger_app/outbound/session_setup.h"
#include "messenger_app/swarm_write/kept_sealed_send.h"
#include "messenger_crypto/device_identity.h"

namespace messenger_app::calls {

namespace store = messenger_store;
using messaging::MessagingError;
using messenger_crypto::MessengerSession;
using messenger_relay_client::RelayClient;

std::string call_envelope_id(const messaging::HistoryKey& history_key, std::string_view chat_id,
                             std::string_view text) {
  // The text enters the name as a 32-byte digest, so the part handed to the keyed step has the
  // same size for a short signal and a long one.
  const blake3::Digest text_hash = blake3::hash(base::as_bytes(text));
  return messaging::envelope_id::keyed(history_key.view(), kCallEnvelopeLabel,
                                       {base::as_bytes(chat_id), base::ByteView(text_hash)});
}

messaging::Result<void> cached_send_call_signal(
    store::EncryptedDb& db, const messaging::HistoryKey& history_key, std::string_view relay_base,
    const messenger_relay_client::TransportConfig& transport, const CallSignalSend& send,
    std::stop_token stop) {
  auto client = RelayClient::with_transport(relay_base, transport);
  if (!client) return base::fail(MessagingError::relay(client.error()));
  // This yields a plain number, not a Result, so the lookup cannot end the send here; a stop takes
  // effect through the token passed on below.
  const uint32_t term = relay_term_cache::for_base(db, relay_base, transport, stop);
  return send_call_signal_with_term(db, history_key, *client, term, transport, send,
                                    std::move(stop));
}

messaging::Result<void> send_call_signal_with_term(
    store::EncryptedDb& db, const messaging::HistoryKey& history_key, const RelayClient& client,
    uint32_t term_secs, const messenger_relay_client::TransportConfig& transport,
    const CallSignalSend& send, std::stop_token stop) {
  const messenger_crypto::DeviceIdentity own = TRY(messaging::own_primary_identity(db));
  std::optional<MessengerSession> session =
      TRY(messaging::stored_primary_session(db, send.contact_id));
  // A one-element view over the caller's client, because set-up and sending both take a list of
  // relays. It copies nothing and is valid only while `client` lives.
  const std::span<const RelayClient> clients(&client, 1);
  if (!session) {
    // Asked only when there is no session: a contact with a stored one skips the gate. It has to
    // come before the set-up, which already talks to the relay.
    TRY(messaging::refuse_rise_for_closed_gate(db, send.contact_id, send.chat_id));
    session.emplace(TRY(messaging::establish_outbound_via(
        clients, send.contact_id, send.contact_mailbox, transport, db, own, stop)));
  }

  const base::Bytes plaintext = call_signal_plaintext(base::as_bytes(send.text));
  // Named from the raw text, not from `plaintext`, so the name does not depend on how the signal
  // is wrapped.
  const std::string envelope_id = call_envelope_id(history_key, send.chat_id, send.text);
  // Two outcomes need checking: TRY passes on an error, while a send that ran but reached no relay
  // comes back as a status.
  const messaging::ChatStatus status =
      TRY(messaging::send_over_swarm_with_term(term_secs, clients, {}, db, *session, history_key,
                                               {.contact_id = send.contact_id,
                                                .chat_id = send.chat_id,
                                                .recipient_mailbox = send.contact_mailbox,
                                                .message_id = envelope_id,
                                                .plaintext = plaintext,
                                                .record_row = false},
                                               stop));
  // A relay that stored nothing is a failed send, not a sent signal.
  if (status == messaging::ChatStatus::Failed)
    return base::fail(MessagingError::relay(messenger_relay_client::RelayClientError()));
  // Every status other than Failed counts as success, and the caller is not told which one it was.
  return {};
}

}  // namespace messenger_app::calls
