// The public identity of a device: its Ed25519 and Curve25519 identity key texts, and the check
// of a plain signature made with DeviceIdentity::sign. Plain values; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_crypto/crypto_error.h"

namespace messenger_crypto {

// Key texts are unpadded standard base64, compared byte for byte.
struct IdentityPublicKey {
  static constexpr std::string_view kJsonName = "IdentityPublicKey";
  std::string ed25519_b64;
  std::string curve25519_b64;

  template <class V>
  void fields(V& v) {
    v("ed25519_b64", ed25519_b64);
    v("curve25519_b64", curve25519_b64);
  }
  bool operator==(const IdentityPublicKey&) const = default;
};

// Plain Ed25519 over exactly `message`: BadKeyEncoding for an unreadable key text,
// BadSignedPrekeySignature for an unreadable or failing signature.
base::Result<void, CryptoError> verify_identity_signature(std::string_view ed25519_b64,
                                                          base::ByteView message,
                                                          std::string_view signature_b64);

}  // namespace messenger_crypto
