/*
 * Seals a message and forwards it through a chain of onion hops, then records the result as a chat
 * row if asked. The general form takes the transport as an argument, and the short form supplies
 * RelayOnionTransport. Sealing has to come first, because it yields both the request to forward
 * and the history body that the row stores.
 */
#include "messenger_app/outbound/onion_send.h"

#include "messenger_app/onion/onion_enqueue.h"
#include "messenger_app/outbound/seal_enqueue.h"
#include "messenger_store/chats.h"

namespace messenger_app::messaging {

Result<ChatStatus> send_over_swarm_onion_via(
    const OnionTransport& via, const std::vector<OnionHop>& hops,
    const messenger_relay_client::TransportConfig& transport, messenger_store::EncryptedDb& db,
    messenger_crypto::MessengerSession& session, std::string_view contact_id,
    std::string_view chat_id, std::string_view recipient_mailbox, const HistoryKey& history_key,
    std::string_view message_id, base::ByteView plaintext, bool record_row, uint32_t ttl_secs,
    std::stop_token stop) {
  SealedEnqueue sealed =
      TRY(seal_enqueue(db, session, contact_id, chat_id, recipient_mailbox, history_key, message_id,
                       plaintext, record_row, ttl_secs));
  // An error here returns before the row below is written. A Failed row therefore comes from a
  // forward that did return an answer, but one that tests false.
  ForwardAnswer answer =
      TRY(forward_enqueue_over_onion(via, hops, transport, db, sealed.request, std::move(stop)));
  // Even a good answer counts as Degraded, because this path makes a single forward and has no
  // quorum of relays to show.
  const ChatStatus status = answer ? ChatStatus::Degraded : ChatStatus::Failed;
  if (record_row) {
    // The row gets sealed.history_body, so the caller's plaintext is not what is handed to the
    // store here.
    TRY(messenger_store::put_chat_message(db, {.message_id = message_id,
                                               .chat_id = chat_id,
                                               .direction = "out",
                                               .relay_envelope_id = message_id,
                                               .status = name(status),
                                               .body = sealed.history_body}));
  }
  return status;
}

Result<ChatStatus> send_over_swarm_onion(
    const std::vector<OnionHop>& hops, const messenger_relay_client::TransportConfig& transport,
    messenger_store::EncryptedDb& db, messenger_crypto::MessengerSession& session,
    std::string_view contact_id, std::string_view chat_id, std::string_view recipient_mailbox,
    const HistoryKey& history_key, std::string_view message_id, base::ByteView plaintext,
    bool record_row, uint32_t ttl_secs, std::stop_token stop) {
  // The temporary transport lives until the whole call has returned, so the reference the callee
  // holds stays valid.
  return send_over_swarm_onion_via(RelayOnionTransport{}, hops, transport, db, session, contact_id,
                                   chat_id, recipient_mailbox, history_key, message_id, plaintext,
                                   record_row, ttl_secs, std::move(stop));
}

}  // namespace messenger_app::messaging
