// PrekeyBundle: what a sender knows of one peer device before the first message, read from the
// blobs of the peer's relay record, and the outbound session started from it. Plain values;
// any thread.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_crypto/crypto_error.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_crypto/prekeys.h"
#include "messenger_crypto/session.h"
#include "messenger_crypto/suite.h"

namespace messenger_crypto {

struct PrekeyBundle {
  static constexpr std::string_view kJsonName = "PrekeyBundle";
  MessengerCryptoSuite suite = MessengerCryptoSuite::OlmV1;
  IdentityPublicKey identity;
  SignedPrekey signed_prekey;  // its signature is checked by start_outbound_session
  std::optional<OneTimePrekey> one_time_prekey;
  // Present only when the header carried one whose signature verified.
  std::optional<envelope_wrap::WrapPublicKey> envelope_key;

  template <class V>
  void fields(V& v) {
    v("suite", suite);
    v("identity", identity);
    v("signed_prekey", signed_prekey);
    v("one_time_prekey", one_time_prekey, wire_json::omit_when_absent);
    v("envelope_key", envelope_key, wire_json::omit_when_absent, envelope_wrap::wrap_key_text);
  }
  bool operator==(const PrekeyBundle&) const = default;

  // SerializationError for a header or one-time blob that does not read; for a header with an
  // envelope key, BadKeyEncoding for unreadable identity or envelope keys and
  // BadSignedPrekeySignature for a signature that is unreadable or does not verify.
  static base::Result<PrekeyBundle, CryptoError> from_relay(
      base::ByteView header_blob, std::optional<base::ByteView> one_time_blob = {});
};

// Checks the signed prekey against the bundle's Ed25519 key and opens a session to the
// one-time prekey, else to the signed prekey. BadKeyEncoding and BadSignedPrekeySignature for
// keys and signatures, SessionCreationFailed when Olm refuses.
base::Result<MessengerSession, CryptoError> start_outbound_session(const DeviceIdentity& own,
                                                                   const PrekeyBundle& bundle);

}  // namespace messenger_crypto
