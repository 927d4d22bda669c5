// Sealing one payload for a contact's "primary" session into a relay enqueue request: the send
// gates, the padded frame bound to the message id, Olm encryption, the envelope wrap for the
// contact's envelope key, the saved session and the request. Group controls on a group-key
// chat are sealed once and their request is given again. Synchronous, on the borrowed profile
// database's thread; the caller lends the session for the call.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/opening_key_field.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// Longest plaintext and message id whose frame still fits the 16,384-byte size class.
inline constexpr size_t kMaxSealedPlaintext = 16210;
inline constexpr size_t kMaxMessageId = 32;
// How many sealed group-control requests the profile keeps.
inline constexpr int64_t kGroupControlRequestsKept = 16384;

struct SealedEnqueue {
  messenger_relay_protocol::EnqueueRequest request;
  base::Bytes history_body;  // the plaintext under the history key, for the caller's chat row
};

// The own opening-key field while the peer has not been heard on this session, else none; of
// `own` when given, else of the stored "primary" identity (Store or Crypto when it cannot be
// read or restored).
Result<std::optional<messenger_crypto::OpeningKeyField>> opening_key_field_for(
    messenger_store::EncryptedDb& db, const messenger_crypto::MessengerSession& session,
    const messenger_crypto::DeviceIdentity* own = nullptr);

// Refusals: Crypto for an empty or over-long id, TextTooLong, SessionStale, ContactNotTrusted,
// RecipientHasNoEnvelopeKey; with `record_row` the last three (and a failed encryption) leave
// an outgoing row "Failed" or, without an envelope key, "Sending". A successful call writes no
// chat row. The advanced session is saved on success; for a group control everything it
// writes is one transaction, which the connection must not already have open. `own` is the
// own "primary" identity when the caller holds it restored; without it the sealing restores
// the stored one when the frame needs its opening-key field.
Result<SealedEnqueue> seal_enqueue(messenger_store::EncryptedDb& db,
                                   messenger_crypto::MessengerSession& session,
                                   std::string_view contact_id, std::string_view chat_id,
                                   std::string_view recipient_mailbox,
                                   const HistoryKey& history_key, std::string_view message_id,
                                   base::ByteView plaintext, bool record_row, uint32_t ttl_secs,
                                   const messenger_crypto::DeviceIdentity* own = nullptr);

}  // namespace messenger_app::messaging
