// The direct send of one payload to a contact's primary device over the recipient's relay
// swarm: sealed once (one Olm step, whatever the number of relays), the sealed bytes handed to
// the caller before anything is sent, the same request written to every relay, the write judged
// by its storage receipts, recorded in the outbox journal and, when asked, in the chat row.
// Blocking calls on the messaging worker's thread with its store handle; the session is lent
// for the call. A raised stop abandons the relays not yet written and writes neither journal
// nor row; the race that raised it drops the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/outbound/seal_enqueue.h"
#include "messenger_app/swarm_write/swarm_write.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/session.h"

namespace messenger_app::messaging {

// Who the payload goes to and under which names; the views must outlive the call only.
struct SwarmSend {
  std::string_view contact_id;
  std::string_view chat_id;
  std::string_view recipient_mailbox;
  std::string_view message_id;  // also the envelope id of the request
  base::ByteView plaintext;
  bool record_row = true;  // write the outgoing chat row
  // Write the row "Failed" when no relay takes it; a sender that decides what such a failure
  // leaves (the waiting for the network of a journalled text) keeps the row as it stands.
  bool record_failure = true;
  // The own "primary" identity when the caller has it restored already; else the sealing
  // restores it from the store when the frame needs its opening-key field.
  const messenger_crypto::DeviceIdentity* own = nullptr;
  // Where a write that no relay took leaves the relays' telling refusal, when the caller keeps
  // one (a sender that decides when to try again).
  std::optional<messenger_relay_client::RelayClientError>* refusal = nullptr;
};

// A sealed envelope kept for re-sends: (message id, sealed bytes).
using KeptEnvelope = std::pair<std::string, base::Bytes>;

// The state of a kept-sealed send. A relay that answers that it already holds the envelope
// (a re-send of the message id) counts as unproven: it stores something under that id, so the
// message is not lost, but nothing proves it is this envelope.
ChatStatus classify_kept_sealed_write(const SwarmWrite& write);

namespace kept_sealed_detail {

// Seals the payload and appends its bytes to `keep`; the sealing's error unchanged.
Result<SealedEnqueue> seal_and_keep(messenger_store::EncryptedDb& db,
                                    messenger_crypto::MessengerSession& session,
                                    const HistoryKey& history_key, const SwarmSend& send,
                                    uint32_t ttl_secs, std::vector<KeptEnvelope>* keep);
// The outbox record and the chat row of the written envelope; Store when the row fails.
Result<ChatStatus> record_outcome(messenger_store::EncryptedDb& db, const SwarmSend& send,
                                  const SwarmWrite& write, base::ByteView history_body);

}  // namespace kept_sealed_detail

// The send over any transport with a known lifetime, for the callers and tests that bring
// their own.
template <EnqueueTransport T>
Result<ChatStatus> send_over_swarm_keeping_sealed_via(
    uint32_t ttl_secs, std::span<const T> relays,
    std::span<const relay_receipts::RelayKey> relay_keys, messenger_store::EncryptedDb& db,
    messenger_crypto::MessengerSession& session, const HistoryKey& history_key,
    const SwarmSend& send, std::vector<KeptEnvelope>* keep, std::stop_token stop = {}) {
  SealedEnqueue sealed =
      TRY(kept_sealed_detail::seal_and_keep(db, session, history_key, send, ttl_secs, keep));
  SwarmWrite write = enqueue_prepared_over_swarm(relays, relay_keys, db, sealed.request, stop);
  if (send.refusal && classify_kept_sealed_write(write) == ChatStatus::Failed)
    *send.refusal = write.refusal;
  if (stop.stop_requested()) return classify_kept_sealed_write(write);
  return kept_sealed_detail::record_outcome(db, send, write, sealed.history_body);
}

// The lifetime is `term` (from the relay term cache), else the relays' folded announcement.
// AcceptedByRelay, Degraded or Failed; the sealing's refusal unchanged, before any relay is
// asked; Store when the chat row cannot be written (the envelope is then already out).
Result<ChatStatus> send_over_swarm_keeping_sealed(
    std::optional<uint32_t> term, std::span<const messenger_relay_client::RelayClient> relays,
    std::span<const relay_receipts::RelayKey> relay_keys, messenger_store::EncryptedDb& db,
    messenger_crypto::MessengerSession& session, const HistoryKey& history_key,
    const SwarmSend& send, std::vector<KeptEnvelope>* keep, std::stop_token stop = {});
// The same without the kept bytes.
Result<ChatStatus> send_over_swarm_with_term(
    std::optional<uint32_t> term, std::span<const messenger_relay_client::RelayClient> relays,
    std::span<const relay_receipts::RelayKey> relay_keys, messenger_store::EncryptedDb& db,
    messenger_crypto::MessengerSession& session, const HistoryKey& history_key,
    const SwarmSend& send, std::stop_token stop = {});

}  // namespace messenger_app::messaging
