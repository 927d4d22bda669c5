/*
 * Turns one waiting message id into a request ready to write, or into nothing when it may not be
 * attempted now. prepare_ack_attempt makes sure the id has an entry in the contact's retry map,
 * then works on one loaded copy of that map. Refusals come before the count, the count is saved
 * before any sealing, and a second save keeps the sealed bytes. The sealing goes through
 * seal_enqueue for "primary" and seal_for_device for other devices. Later attempts rebuild the
 * request from the kept bytes and leave the session alone.
 */
#include "messenger_app/recipient_acks/prepare_ack_attempt.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core_crypto/random.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/outbound/device_copy.h"
#include "messenger_app/outbound/seal_enqueue.h"
#include "messenger_app/outbound/send_gate.h"
#include "messenger_app/receipts/ack_wait.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_store/chats.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

std::string receipt_chat(std::string_view contact_id) {
  return messenger_store::contact_key(messenger_store::kReceiptsPrefix, contact_id);
}

namespace receipt_retry {
namespace {

using Kind = MessagingError::Kind;
using messenger_relay_protocol::EnqueueRequest;
using Attempt = std::optional<EnqueueRequest>;

// Folds eight random bytes into one number, the first byte ending up highest.
uint64_t random_u64() {
  std::array<uint8_t, 8> bytes{};
  core_crypto::random::generate_random_bytes(bytes);
  uint64_t value = 0;
  for (uint8_t byte : bytes) value = value << 8 | byte;
  return value;
}

// The test subtracts instead of adding, so it cannot overflow itself: with a = max - 5 and b = 10,
// 10 > 5 gives max. A wrapped sum would be a tiny due time, making the entry due at once.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// The key a receipt to the contact's device is wrapped for: the one stored for "primary", the
// one its signed list's entry publishes for any other device.
std::optional<messenger_crypto::envelope_wrap::WrapPublicKey> receipt_wrap_key(
    messenger_store::EncryptedDb& db, std::string_view contact_id, std::string_view device) {
  if (device == kPrimaryDevice) return peer_wrap_key(db, contact_id, kPrimaryDevice);
  return registration::contact_device_envelope_key(db, contact_id, device);
}

// A receipt for a device other than "primary", sealed as a copy marked for it alone, in its
// session and for its envelope key; the session is saved as advanced.
Result<SealedEnqueue> seal_for_device(messenger_store::EncryptedDb& db,
                                      messenger_crypto::MessengerSession& session,
                                      std::string_view contact_id, std::string_view device,
                                      const messenger_crypto::envelope_wrap::WrapPublicKey& key,
                                      const HistoryKey& history_key, std::string_view envelope_name,
                                      base::ByteView payload, std::string_view mailbox,
                                      uint32_t ttl_secs) {
  const auto field = TRY(opening_key_field_for(db, session));
  // substr shortens the device name to the tag size and takes a shorter name whole.
  auto sealed = seal_device_copy(session, key, envelope_name,
                                 mark_for_device(device.substr(0, kDeviceTagSize), payload), field);
  if (!sealed) return base::fail(MessagingError(Kind::Crypto));
  // Sealing has advanced the session, so it is saved before the request can leave; otherwise a
  // later load would bring back the state from before this sealing.
  TRY(save_device_session(db, contact_id, device, session, preserved_trust(db, contact_id)));
  return SealedEnqueue{
      .request = TRY(enqueue_request_for_sealed(db, mailbox, envelope_name, std::move(*sealed),
                                                ttl_secs)),
      .history_body = encrypt_history(history_key, payload)};
}

}  // namespace

Result<Attempt> prepare_ack_attempt(messenger_store::EncryptedDb& db,
                                    messenger_crypto::MessengerSession& session,
                                    std::string_view contact_id, std::string_view device,
                                    const HistoryKey& history_key,
                                    std::string_view message_id, std::string_view envelope_name,
                                    std::string_view mailbox, uint32_t term, uint64_t now) {
  // Tracking comes before the load, so that the loaded map already contains this id's entry.
  TRY(ack_retry_track(db, contact_id, message_id, now));
  RetryMap map = TRY(load(db, contact_id));
  auto found = map.find(std::string(message_id));
  if (found == map.end()) return base::fail(MessagingError(Kind::Crypto));
  // A reference into the map: the changes made through it below are what both saves write.
  Retry& entry = found->second;
  // An entry is due from next_due itself: with next_due 100, a call at 99 gets nothing and one at
  // 100 goes on. A count equal to kMaxAttemptsWhileDue still passes; one above it does not.
  if (entry.expired_at || entry.attempts > kMaxAttemptsWhileDue || now < entry.next_due ||
      device_of(entry) != device)
    return Attempt();

  const std::string chat_id = receipt_chat(contact_id);
  // Checked for each id, because send_recipient_ack_via_at can be called without the checks of
  // send_recipient_ack.
  if (contact_send_gate_closed(db, contact_id, chat_id)) return Attempt();
  if (!TRY(messenger_store::crypto_session_send_allowed(db, contact_id, device)))
    return Attempt();
  // Looked up before the count, so a missing key uses up no attempt. This holds for "primary" too,
  // although its key is not handed to seal_enqueue here.
  const auto wrap_key = receipt_wrap_key(db, contact_id, device);
  if (!wrap_key) return Attempt();

  const std::string session_id = session.session_id();
  if (entry.prepared &&
      (entry.prepared->session_id != session_id || entry.prepared->mailbox != mailbox)) {
    // Sealed for a session or mailbox that is no longer the contact's: dropped, not resealed.
    ack_wait_remove(db, contact_id, message_id);
    return Attempt();
  }

  if (!entry.created_at) return base::fail(MessagingError(Kind::Crypto));
  // A clock set back gives age 0 instead of a huge wrapped number. With an age of 600,000 of the
  // 604,800 seconds, 4,800 are left, and a term of 86,400 is cut to 4,800. The result fits 32 bits
  // because it never exceeds term.
  const uint64_t age = now > *entry.created_at ? now - *entry.created_at : 0;
  const uint64_t left = age < kEntryLifetimeSecs ? kEntryLifetimeSecs - age : 0;
  const auto ttl_secs = uint32_t(std::min<uint64_t>(term, left));

  // Counted first, so the delay is the one for this attempt, and saved before sealing, so a crash
  // or failure from here on cannot repeat the attempt for free.
  entry.attempts += 1;
  entry.next_due = saturating_add(now, ack_retry_delay(entry.attempts, random_u64()));
  TRY(save(db, contact_id, map));

  if (entry.prepared) {
    return Attempt(
        TRY(enqueue_request_for_sealed(db, entry.prepared->mailbox, entry.prepared->envelope_id,
                                       entry.prepared->sealed, ttl_secs)));
  }

  // record_row is false because the row is written below, in one place for both kinds of device.
  const base::Bytes payload = ack_payload(message_id);
  SealedEnqueue sealed =
      device == kPrimaryDevice
          ? TRY(seal_enqueue(db, session, contact_id, chat_id, mailbox, history_key,
                             envelope_name, payload, /*record_row=*/false, ttl_secs))
          : TRY(seal_for_device(db, session, contact_id, device, *wrap_key, history_key,
                                envelope_name, payload, mailbox, ttl_secs));
  TRY(messenger_store::put_chat_message(db, {.message_id = envelope_name,
                                             .chat_id = chat_id,
                                             .direction = "out",
                                             .relay_envelope_id = envelope_name,
                                             .status = name(ChatStatus::Sending),
                                             .body = sealed.history_body}));
  // The sealed bytes are copied out of the request before it is moved into the result.
  entry.prepared = Prepared{.session_id = session_id,
                            .mailbox = std::string(mailbox),
                            .envelope_id = std::string(envelope_name),
                            .sealed = sealed.request.envelope.payload.sealed_blob};
  // The request is returned only once its bytes are saved. If this save fails nothing is sent, and
  // the next attempt seals anew under the same name.
  TRY(save(db, contact_id, map));
  return Attempt(std::move(sealed.request));
}

}  // namespace receipt_retry
}  // namespace messenger_app::messaging
