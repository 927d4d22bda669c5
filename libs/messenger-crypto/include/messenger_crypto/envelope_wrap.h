// The envelope wrap: every one-to-one envelope is padded to a bucket and sealed once more to
// the recipient device's long-lived envelope key under a fresh ephemeral X25519 key, so that
// only the holder of the envelope secret can open it. Pure functions and plain values; any
// thread. Secrets are wiped when dropped.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "core_crypto/device_pairing.h"
#include "json/codec.h"
#include "messenger_crypto/crypto_error.h"

namespace messenger_crypto::envelope_wrap {

inline constexpr size_t kKeySize = 32;
inline constexpr uint8_t kVersion = 0x01;
// version | ephemeral public key | nonce, before the ciphertext.
inline constexpr size_t kHeaderSize = 1 + kKeySize + 24;
inline constexpr size_t kTagSize = 16;
inline constexpr std::string_view kWrapLabel = "tavrin-msg:v1:envelope-wrap";
inline constexpr std::string_view kEnvelopeKeyLabel = "tavrin-msg:v1:envelope-key";
inline constexpr size_t kEnvelopeKeySignedSize = 26 + 1 + 2 * kKeySize;

using KeyView = std::span<const uint8_t, kKeySize>;

// An X25519 public envelope key. Its text form is standard base64 without "=" padding.
class WrapPublicKey {
 public:
  // The all-zero key, to which nothing can be wrapped.
  WrapPublicKey() = default;
  explicit WrapPublicKey(KeyView bytes);

  // BadKeyEncoding unless the text decodes, padded or not, to exactly 32 bytes.
  static base::Result<WrapPublicKey, CryptoError> from_base64(std::string_view text);
  std::string to_base64() const;

  const std::array<uint8_t, kKeySize>& bytes() const { return bytes_; }
  bool operator==(const WrapPublicKey&) const = default;

 private:
  std::array<uint8_t, kKeySize> bytes_{};
};

// The X25519 secret of a device's envelope key; its owner stores view().
class WrapSecret {
 public:
  static WrapSecret generate();
  static WrapSecret from_bytes(KeyView secret);

  WrapPublicKey public_key() const { return WrapPublicKey(key_.public_bytes()); }
  KeyView view() const { return key_.secret().view(); }
  const core_crypto::device_pairing::PairingKey& pairing_key() const { return key_; }

 private:
  explicit WrapSecret(core_crypto::device_pairing::PairingKey key) : key_(std::move(key)) {}
  core_crypto::device_pairing::PairingKey key_;
};

// The 91 bytes a device's identity key signs to vouch for its envelope key: the label, 0x01,
// the Curve25519 identity key and the envelope public key.
std::array<uint8_t, kEnvelopeKeySignedSize> envelope_key_signed_bytes(
    KeyView curve25519_identity_key, const WrapPublicKey& envelope_key);

// version | ephemeral public key | nonce | sealed padded frame. BadKeyEncoding for a recipient
// key of small order, MalformedEnvelope for a payload longer than 2^32 - 1 bytes.
base::Result<base::Bytes, CryptoError> wrap(const WrapPublicKey& recipient, base::ByteView payload);

// NotEnvelopeWrapped for a blob too short or of another version, DecryptionFailed when it does
// not authenticate for this secret, MalformedEnvelope for an inconsistent frame.
base::Result<base::Bytes, CryptoError> unwrap(const WrapSecret& own, base::ByteView blob);

// The JSON form of a WrapPublicKey field: its text form as a string; a bad text is an
// InvalidValue error whose detail is "bad key encoding".
struct WrapPublicKeyText {
  static void write(wire_json::Writer& w, const WrapPublicKey& key);
  static base::Result<void, wire_json::JsonError> read(wire_json::Reader& r, WrapPublicKey& key);
};
inline constexpr WrapPublicKeyText wrap_key_text{};

}  // namespace messenger_crypto::envelope_wrap
