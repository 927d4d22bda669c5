// The records of envelope admission, which is RelayStore's (relay_store.h): the anti-spam token
// as a handler hands it over, the receipts and outcomes, and the size and retry-token rules.
// Plain values and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_relay_protocol/mailbox.h"

namespace messenger_relay_store {

using messenger_relay_protocol::Envelope;
using messenger_relay_protocol::EnvelopeStatus;

// The answer of the first enqueue endpoint; written as the wire's EnqueueResponse.
using EnqueueReceipt = messenger_relay_protocol::EnqueueResponse;

// The enqueue request's anti-spam token: its nonce (absent without a token) and whether the
// handler verified its signature against the relay's issuer key.
struct ContactToken {
  std::optional<base::Bytes> nonce;
  bool verified = false;
};

// What a successful admission did, with the times of the row that holds the envelope.
struct AdmitOutcome {
  enum class Kind {
    Accepted,       // stored by this call
    AlreadyStored,  // the identical envelope was already held for this sender
  };
  Kind kind = Kind::Accepted;
  EnqueueReceipt receipt;
  int64_t received_at = 0;
  int64_t expires_at = 0;
};

// The answer of enqueue_with_contact_gate: `repeated` when the receipt came from an envelope
// already held (the handler then does nothing else).
struct FirstEnqueue {
  EnqueueReceipt receipt;
  bool repeated = false;
};

// The answer of enqueue_durable_with_contact_gate, with the request time it was admitted at.
struct DurableEnqueue {
  AdmitOutcome outcome;
  int64_t now = 0;
};

// Bytes an envelope is charged: both ids in UTF-8, the nonce and the sealed blob, plus 12.
uint64_t charged_size(const Envelope& envelope);

// The receipt of an admitted envelope: its id, AcceptedByRelay and the size class of its blob.
EnqueueReceipt receipt_of(const Envelope& envelope);

// BLAKE3 over "tavrin-relay:retry:v1", the envelope id behind its big-endian u64 length, and
// "signed-token" + the nonce of a verified token, else "sender-token" + the sender-blind token.
std::array<uint8_t, 32> retry_token_hash(std::string_view envelope_id,
                                         base::ByteView sender_blind_token,
                                         const ContactToken& token);

}  // namespace messenger_relay_store
