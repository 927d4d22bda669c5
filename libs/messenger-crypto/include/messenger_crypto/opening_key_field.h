// The 128-byte opening-key field that a device puts in its padded frames so that a receiver
// learns its envelope key: Ed25519 identity key, envelope key, and the identity key's signature
// over the envelope-key statement. Made by DeviceIdentity::opening_key_field. Pure functions;
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_crypto/crypto_error.h"
#include "messenger_crypto/envelope_wrap.h"

namespace messenger_crypto {

inline constexpr size_t kOpeningKeyFieldSize = 128;
using OpeningKeyField = std::array<uint8_t, kOpeningKeyFieldSize>;

struct OpenedKey {
  std::string ed25519_b64;  // as found in the field; the caller weighs it against the sender
  envelope_wrap::WrapPublicKey envelope_key;
};

// Checks the signature over the statement built from `expected_curve25519_b64`, so a field
// made by another Curve25519 identity fails. BadKeyEncoding for a field not 128 bytes long, an
// invalid Ed25519 key or an unreadable expected key; BadSignedPrekeySignature otherwise.
base::Result<OpenedKey, CryptoError> verify_opening_key_field(
    base::ByteView field, std::string_view expected_curve25519_b64);

}  // namespace messenger_crypto
