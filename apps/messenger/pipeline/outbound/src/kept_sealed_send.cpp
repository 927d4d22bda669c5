/*
 * Sends a message to a set of relays, can hand the caller a copy of the sealed envelope, and
 * records how the write went. Sealing comes before the relay write and recording after it, since
 * the recorded state is worked out from the write's tally. The public entry points settle the
 * envelope's lifetime and lead into the same send, differing in whether sealed copies are kept.
 */
#include "messenger_app/swarm_write/kept_sealed_send.h"

#include "messenger_app/delivery/envelope_ttl.h"
#include "messenger_app/messaging/outbox_recording.h"
#include "messenger_store/chats.h"

namespace messenger_app::messaging {

// Unproven and already stored answers count together: 1 unproven and 2 already stored reach
// classify_write as 3, beside the quorum.
ChatStatus classify_kept_sealed_write(const SwarmWrite& write) {
  return classify_write(write.quorum, write.unproven + write.already_stored);
}

namespace kept_sealed_detail {

// A sealing error returns before `keep` is touched, so the list gains entries just for messages
// that were sealed.
Result<SealedEnqueue> seal_and_keep(messenger_store::EncryptedDb& db,
                                    messenger_crypto::MessengerSession& session,
                                    const HistoryKey& history_key, const SwarmSend& send,
                                    uint32_t ttl_secs, std::vector<KeptEnvelope>* keep) {
  SealedEnqueue sealed =
      TRY(seal_enqueue(db, session, send.contact_id, send.chat_id, send.recipient_mailbox,
                       history_key, send.message_id, send.plaintext, send.record_row, ttl_secs,
                       send.own));
  // `keep` may be null, meaning no copy is wanted. The id becomes an owned string, so the entry
  // does not lean on the caller's buffer, and `sealed` keeps its blob for the request still to be
  // sent.
  if (keep) {
    keep->emplace_back(std::string(send.message_id), sealed.request.envelope.payload.sealed_blob);
  }
  return sealed;
}

Result<ChatStatus> record_outcome(messenger_store::EncryptedDb& db, const SwarmSend& send,
                                  const SwarmWrite& write, base::ByteView history_body) {
  const ChatStatus state = classify_kept_sealed_write(write);
  // A Failed state with record_row set but record_failure unset reaches the outbox alone and
  // leaves the chat row unwritten. Any other state with record_row set goes on to write the row.
  if (!send.record_row || (state == ChatStatus::Failed && !send.record_failure)) {
    record_send_in_outbox(db, send.chat_id, send.message_id, write.quorum, state);
    return state;
  }
  // The journal's flush runs while the row commits; the journal is done before the state (or the
  // row's error) is given, when the recording is dropped.
  OutboxRecordAlongside journal(db, send.chat_id, send.message_id, write.quorum, state);
  // The message id doubles as the relay envelope id, and the body is the history form handed in by
  // the caller, not send.plaintext.
  TRY(messenger_store::put_chat_message(db, {.message_id = send.message_id,
                                             .chat_id = send.chat_id,
                                             .direction = "out",
                                             .relay_envelope_id = send.message_id,
                                             .status = name(state),
                                             .body = history_body}));
  journal.wait();
  return state;
}

}  // namespace kept_sealed_detail

Result<ChatStatus> send_over_swarm_keeping_sealed(
    std::optional<uint32_t> term, std::span<const messenger_relay_client::RelayClient> relays,
    std::span<const relay_receipts::RelayKey> relay_keys, messenger_store::EncryptedDb& db,
    messenger_crypto::MessengerSession& session, const HistoryKey& history_key,
    const SwarmSend& send, std::vector<KeptEnvelope>* keep, std::stop_token stop) {
  // Presence decides, not value: a term of 0 is passed on as 0, and the relays are consulted just
  // when no term was given.
  const uint32_t ttl_secs = term ? *term : relay_envelope_ttl_secs(relays, stop);
  return send_over_swarm_keeping_sealed_via(ttl_secs, relays, relay_keys, db, session, history_key,
                                            send, keep, stop);
}

Result<ChatStatus> send_over_swarm_with_term(
    std::optional<uint32_t> term, std::span<const messenger_relay_client::RelayClient> relays,
    std::span<const relay_receipts::RelayKey> relay_keys, messenger_store::EncryptedDb& db,
    messenger_crypto::MessengerSession& session, const HistoryKey& history_key,
    const SwarmSend& send, std::stop_token stop) {
  // The null list makes this the same send without keeping sealed copies.
  return send_over_swarm_keeping_sealed(term, relays, relay_keys, db, session, history_key, send,
                                        nullptr, stop);
}

}  // namespace messenger_app::messaging
