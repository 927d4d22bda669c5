// First contact: the first (pre-key) message of a new inbound session accepted under the
// identity of the mailbox slot that fetched it, with first messages seen before refused. What
// the acceptance changes (the slot identity with its consumed one-time key, the replay guard)
// stays in a transaction that the returned frame owns until the caller has stored the message
// and commits; dropping the frame rolls everything back. On the borrowed profile database's
// thread; while a frame lives its thread must not start a relay request.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "base/network_hold.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/crypto_error.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/tx_scope.h"

namespace messenger_app::messaging {

inline constexpr std::string_view kFirstMessageGuardKey = "first_msg_guard_v1";

// The open transaction of an accepted first contact and the slot identity as the first message
// left it. Move-only; it must not outlive the database handle.
class FirstAcceptFrame {
 public:
  FirstAcceptFrame(FirstAcceptFrame&&) noexcept = default;
  FirstAcceptFrame& operator=(FirstAcceptFrame&&) = delete;
  FirstAcceptFrame(const FirstAcceptFrame&) = delete;
  FirstAcceptFrame& operator=(const FirstAcceptFrame&) = delete;
  ~FirstAcceptFrame() = default;  // uncommitted: rolled back

  // Commits the transaction and, only then, makes `slot_identity` the frame's identity. Store
  // when the commit fails, after which everything is rolled back and `slot_identity` is as it
  // was.
  Result<void> commit(messenger_crypto::DeviceIdentity& slot_identity) &&;

 private:
  friend struct FirstAcceptFrameMaker;
  FirstAcceptFrame(messenger_store::TxScope tx, messenger_crypto::DeviceIdentity identity)
      : tx_(std::move(tx)), identity_(std::move(identity)) {}

  base::NetworkHold hold_;
  messenger_store::TxScope tx_;
  messenger_crypto::DeviceIdentity identity_;
};

struct FirstAccepted {
  FirstAcceptFrame frame;
  messenger_crypto::MessengerSession session;
  messenger_crypto::PlainMessage plaintext;  // the padded frame
  // A pre-key message carries no Ed25519 key: `ed25519_b64` is empty.
  messenger_crypto::IdentityPublicKey sender;
};

// Nothing was written.
struct FirstRefused {
  messenger_crypto::CryptoError code;
};

using FirstAcceptOutcome = std::variant<FirstAccepted, FirstRefused>;

// Accepts `envelope` as a first message under the stored identity of `slot` (the caller's
// `slot_identity` only when the slot has no row yet), refusing a message whose replay marker the
// guard "first_msg_guard_v1" holds (ReplayedFirstMessage) and, with `expected_sender`, one from
// another identity key. Must be called with no transaction open: Store then, and for every
// store failure; Crypto for a stored or given identity that does not restore. Nothing is
// written on a refusal or a failure.
Result<FirstAcceptOutcome> accept_first_and_persist(
    messenger_store::EncryptedDb& db, std::string_view slot,
    const messenger_crypto::DeviceIdentity& slot_identity,
    const messenger_crypto::EncryptedEnvelope& envelope,
    std::optional<std::string_view> expected_sender = {});

}  // namespace messenger_app::messaging
