// The record of one swarm write in the profile's outbox journal, under opaque ids keyed with
// the blinding key, so that the journal never holds a chat id or a relay key in the clear, and
// the record of the delivery receipt that later comes back for it.
// Called on the messaging worker's thread with its database; the replayed journal is kept
// between calls, under one lock for every profile.
#pragma once

#include <memory>
#include <string_view>
#include <thread>

#include "messenger_app/messaging/chat_status.h"
#include "messenger_store/encrypted_db.h"
#include "relay_receipts/write_quorum.h"

namespace messenger_app::messaging {

// The journal's receipt quorum: an entry reaches "Quorum" with this many relay receipts.
inline constexpr uint64_t kOutboxReceiptQuorum = 4;

// Enqueues the message (its content id covers the conversation id and the message id), moves
// it to Encrypting and Sending, records each counted relay of `quorum` in ascending key order,
// then moves it by `reached`: AcceptedByRelay and Quorum, AcceptedByRelay for Degraded, else
// Failed. Every failure ends the recording silently; a message recorded before, whose entry has
// left its first state, gains nothing. Nothing for a database without a profile directory.
void record_send_in_outbox(messenger_store::EncryptedDb& db, std::string_view chat_id,
                           std::string_view message_id, const relay_receipts::WriteQuorum& quorum,
                           ChatStatus reached);

// record_send_in_outbox with the journal written on a thread of its own, so that the journal's
// flush overlaps the caller's next durable write (the send's chat row): the database is read
// when the value is made, on the caller's thread; the journal is written once wait() returned
// or the value was dropped. One such thread per recording, for the recording's length.
class OutboxRecordAlongside {
 public:
  OutboxRecordAlongside(messenger_store::EncryptedDb& db, std::string_view chat_id,
                        std::string_view message_id, const relay_receipts::WriteQuorum& quorum,
                        ChatStatus reached);
  ~OutboxRecordAlongside();
  OutboxRecordAlongside(const OutboxRecordAlongside&) = delete;
  OutboxRecordAlongside& operator=(const OutboxRecordAlongside&) = delete;

  void wait();

 private:
  struct Send;
  std::unique_ptr<Send> send_;  // read by the writer until it is joined
  std::jthread writer_;         // joined by wait() or on destruction
};

// Appends a RecipientAck for the first pending letter whose content id is that of a one-to-one
// message `message_id` in the letter's own conversation. Nothing when no letter matches, and
// every failure (no profile directory, a journal that cannot be opened or written) is dropped.
void record_recipient_ack_in_outbox(messenger_store::EncryptedDb& db, std::string_view message_id);

}  // namespace messenger_app::messaging
