// Device pairing: X25519 key agreement from keys exchanged as hex text, the six-digit short
// authentication code both users compare, and sealing of payloads under a shared 32-byte key.
// Pure functions apart from the random source; any thread. Secrets are wiped when dropped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"

namespace core_crypto::device_pairing {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kSealOverhead = 24 + 16;  // nonce, then the tag after the ciphertext

inline constexpr std::string_view kTransferInfo = "tavrin-msg:v1:device-transfer";
inline constexpr std::string_view kPairingAad = "tavrin-msg:v1:device-pairing";
inline constexpr std::string_view kSasInfo = "tavrin-msg:v1:device-sas";

using PublicKeyBytes = std::array<uint8_t, kKeySize>;
using KeyView = std::span<const uint8_t, kKeySize>;
using SharedSecret = base::Secret<kKeySize>;

class PairingKey {
 public:
  // A fresh random secret.
  static PairingKey generate();
  // Any 32 bytes; clamping is part of X25519.
  static PairingKey from_secret_bytes(KeyView secret);

  PairingKey clone() const { return PairingKey(secret_.clone(), public_); }

  const base::Secret<kKeySize>& secret() const { return secret_; }
  const PublicKeyBytes& public_bytes() const { return public_; }
  // 64 lower-case hex digits.
  std::string public_hex() const;

  // Nothing unless the text is exactly 64 hex digits after trimming white space, and nothing
  // when the peer key is of small order (an all-zero result).
  std::optional<SharedSecret> shared_secret(std::string_view peer_public_hex) const;
  std::optional<SharedSecret> shared_secret_bytes(KeyView peer_public) const;

 private:
  PairingKey(base::Secret<kKeySize>&& secret, const PublicKeyBytes& public_key)
      : secret_(std::move(secret)), public_(public_key) {}

  base::Secret<kKeySize> secret_;
  PublicKeyBytes public_;
};

// nonce (24) | ciphertext | tag (16), under a key derived from `shared_key`.
base::Bytes seal(KeyView shared_key, base::ByteView payload);
// Nothing for input shorter than a nonce or a tag that does not verify.
std::optional<base::Bytes> open(KeyView shared_key, base::ByteView sealed);

// Six decimal digits; the same whichever order the two public keys are given in.
std::string sas_code(KeyView first_public, KeyView second_public, KeyView shared_secret);
// Nothing when the peer's text is not exactly 64 hex digits after trimming.
std::optional<std::string> sas_from_hex(KeyView own_public, std::string_view peer_public_hex,
                                        KeyView shared_secret);

// Lower-case hex; `hex` and `to_hex` are one function under two names.
std::string to_hex(base::ByteView bytes);
inline std::string hex(base::ByteView bytes) { return to_hex(bytes); }
// Trims white space, then accepts digits of either case; nothing for an odd count or a pair
// that is not two hex digits. An empty text is empty bytes.
std::optional<base::Bytes> from_hex(std::string_view text);
// Trims white space; the rest must be exactly 64 hex digits.
std::optional<PublicKeyBytes> unhex32(std::string_view text);

}  // namespace core_crypto::device_pairing
