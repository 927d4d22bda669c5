/*
 * Sends one chat message, queues it as a letter when the recipient has no envelope key yet, and
 * works through the queued letters in later rounds. cached_send_with reports a queued message as
 * Sending; leave_waiting_for_key goes over the contacts, sends their letters and then one waiting
 * receipt for each. A letter carries no text: it is read back from the chat row, so the row must
 * still be there when the letter's turn comes. Both paths share the SessionCache given by the
 * caller.
 */
#include "messenger_app/one_to_one/send_job.h"

#include <optional>

#include "base/utf8.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/messaging/waiting_letters.h"
#include "messenger_app/outbound/session_setup.h"
#include "messenger_app/receipts/ack_wait.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/recipient_acks/recipient_ack.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"

namespace messenger_app::messaging {

namespace store = messenger_store;
using messenger_crypto::MessengerSession;
using messenger_relay_client::RelayClientError;

namespace {

// Separates the one error that means "wait" from those that mean the send failed.
bool no_envelope_key(const Result<ChatStatus>& sent) {
  return !sent && sent.error().kind == MessagingError::Kind::RecipientHasNoEnvelopeKey;
}

// The text of the letter's chat row; nothing when the row is gone, belongs to another chat or
// its body does not open as UTF-8 text.
std::optional<std::string> letter_text(store::EncryptedDb& db, const HistoryKey& history_key,
                                       const WaitingLetter& letter) {
  auto row = store::chat_message_in(db, letter.chat_id, letter.message_id);
  if (!row || !*row) return std::nullopt;
  auto body = decrypt_history(history_key, (*row)->encrypted_body_blob);
  if (!body) return std::nullopt;
  std::string text(base::as_text(body->view()));
  if (!base::valid_utf8(text)) return std::nullopt;
  return text;
}

// The contact's letters, oldest first, until one still finds no envelope key.
uint64_t send_letters(store::EncryptedDb& db, const HistoryKey& history_key,
                      const messenger_relay_client::TransportConfig& transport,
                      SessionCache& cache,
                      const ContactDevices& contact_devices, std::string_view contact_id,
                      std::stop_token stop) {
  uint64_t sent_letters = 0;
  for (const WaitingLetter& letter : letter_wait_list(db, contact_id)) {
    if (stop.stop_requested()) break;
    const auto text = letter_text(db, history_key, letter);
    if (!text) {
      // Without its text the letter can never be sent; left in the queue, it would come up again
      // in each round.
      letter_wait_remove(db, contact_id, letter.message_id);
      continue;
    }
    const OneToOneSend send{.contact_id = contact_id,
                            .contact_mailbox = letter.contact_mailbox,
                            .chat_id = letter.chat_id,
                            .message_id = letter.message_id,
                            .text = base::as_bytes(*text)};
    auto sent = cached_send_once(db, history_key, transport, cache, send, stop, contact_devices);
    // Tested before the result is judged: a send cut short by the stop may look like a failure,
    // and its letter must stay queued with its status unchanged.
    if (stop.stop_requested()) break;
    // The letters behind this one go to the same contact, so they wait too and keep their order.
    // If letters 1, 2 and 3 are queued, 1 is sent and 2 finds no key, then 2 and 3 stay and the
    // result is 1.
    if (no_envelope_key(sent)) break;
    if (sent) {
      ++sent_letters;
    } else {
      (void)store::update_chat_message_status(db, letter.message_id, store::kStatusFailed);
    }
    // Reached after a success and after a failure for another reason, so a letter that failed that
    // way is marked and not tried again.
    letter_wait_remove(db, contact_id, letter.message_id);
  }
  return sent_letters;
}

// One receipt for the first of the contact's waiting ids, in its cached or stored session.
void send_waiting_receipt(store::EncryptedDb& db, const HistoryKey& history_key,
                          const messenger_relay_client::TransportConfig& transport,
                          SessionCache& cache,
                          std::string_view contact_id, std::stop_token stop) {
  const auto waiting = ack_wait_list(db, contact_id);
  if (waiting.empty()) return;
  std::optional<MessengerSession> session;
  if (auto cached = cache.find(std::string(contact_id)); cached != cache.end()) {
    // The entry is taken out for the length of the send and put back at the end, so no moved-from
    // session stays in the cache.
    session.emplace(std::move(cached->second));
    cache.erase(cached);
  } else if (auto stored = stored_primary_session(db, contact_id); stored && *stored) {
    session.emplace(std::move(**stored));
  }
  // No session is set up just for a receipt; the id goes on waiting.
  if (!session) return;
  (void)send_recipient_ack(db, transport, *session, contact_id, kPrimaryDevice, history_key,
                           waiting.front(), stop);
  // Put back whatever the receipt's result was, since the send may have advanced the session. One
  // read from the store enters the cache here.
  cache.insert_or_assign(std::string(contact_id), std::move(*session));
}

}  // namespace

Result<ChatStatus> cached_send_with(store::EncryptedDb& db, const HistoryKey& history_key,
                                    const messenger_relay_client::TransportConfig& transport,
                                    SessionCache& cache,
                                    const SendJob& job, std::stop_token stop,
                                    const ContactDevices& contact_devices) {
  // A stop raised before the start is reported as an unavailable relay, with nothing read or sent.
  if (stop.stop_requested())
    return base::fail(MessagingError::relay(RelayClientError::Kind::RelayUnavailable));
  const OneToOneSend& send = job.message;
  // Only a message id that has no row yet resumes the receipt retries; sending a known message
  // again does not. Their result is dropped, so a failure there does not hold up the message.
  if (!TRY(store::chat_message_exists(db, send.message_id)))
    (void)receipt_retry::resume(db, send.contact_id, std::nullopt, std::nullopt, unix_now_secs());

  auto sent = cached_send_once(db, history_key, transport, cache, send, stop, contact_devices);
  // Only a missing envelope key leads on to the queue. After a stop nothing is queued, and the
  // caller gets the send's own result.
  if (!no_envelope_key(sent) || stop.stop_requested()) return sent;
  const WaitingLetter letter{.relay_base = std::string(job.relay_base),
                             .contact_mailbox = std::string(send.contact_mailbox),
                             .sender_id = std::string(job.sender_id),
                             .chat_id = std::string(send.chat_id),
                             .message_id = std::string(send.message_id)};
  // False means the queue did not take the letter. Nothing would send the message later, so its
  // row is marked failed before the error is returned.
  if (TRY(letter_wait_push(db, send.contact_id, letter))) return ChatStatus::Sending;
  TRY(store::update_chat_message_status(db, send.message_id, store::kStatusFailed));
  return base::fail(MessagingError::Kind::LetterQueueFull);
}

// Returns how many letters were sent over all contacts; receipts are not counted. An unlinked
// device or a contact list that cannot be read gives 0, the same as having nothing to send.
uint64_t leave_waiting_for_key(store::EncryptedDb& db, const HistoryKey& history_key,
                               const messenger_relay_client::TransportConfig& transport,
                               SessionCache& cache,
                               std::stop_token stop, const ContactDevices& contact_devices) {
  if (registration::device_unlinked(db)) return 0;
  auto contacts = store::list_crypto_contacts(db);
  if (!contacts) return 0;
  uint64_t sent = 0;
  for (const auto& contact : *contacts) {
    if (stop.stop_requested()) break;
    // A contact whose relays held no bundle has no wrap key either: its letters wait for the
    // bundle to appear, and each round asks again (one fetch, as the first letter stops).
    if (!peer_wrap_key(db, contact.contact_id, kPrimaryDevice) &&
        letter_wait_list(db, contact.contact_id).empty())
      continue;
    sent += send_letters(db, history_key, transport, cache, contact_devices, contact.contact_id,
                         stop);
    // The stop may have come while the letters were sent; the receipt then waits for another
    // round.
    if (stop.stop_requested()) break;
    send_waiting_receipt(db, history_key, transport, cache, contact.contact_id, stop);
  }
  return sent;
}

}  // namespace messenger_app::messaging
