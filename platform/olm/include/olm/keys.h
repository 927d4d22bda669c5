// The key types of the Olm layer: Curve25519 and Ed25519 public keys, Ed25519 signatures, and
// the secret halves that accounts and sessions hold. Key texts are standard base64 written
// without padding and read with or without it. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "olm/errors.h"
#include "olm/random.h"

namespace olm {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kSignatureSize = 64;

class Curve25519PublicKey {
 public:
  // Any 32 bytes are a key; a weak one shows up as a non-contributory exchange.
  static base::Result<Curve25519PublicKey, Error> from_bytes(base::ByteView bytes);
  static base::Result<Curve25519PublicKey, Error> from_base64(std::string_view text);

  const std::array<uint8_t, kKeySize>& bytes() const { return bytes_; }
  std::string to_base64() const;
  bool operator==(const Curve25519PublicKey&) const = default;

 private:
  std::array<uint8_t, kKeySize> bytes_{};
};

class Curve25519SecretKey {
 public:
  static Curve25519SecretKey generate(const RandomSource& random);
  static Curve25519SecretKey from_secret(base::Secret<32> secret);

  Curve25519PublicKey public_key() const;
  // X25519; the all-zero result of a low-order peer key is refused.
  base::Result<base::Secret<32>, Error> diffie_hellman(const Curve25519PublicKey& peer) const;
  const base::Secret<32>& secret() const { return secret_; }

 private:
  base::Secret<32> secret_;
};

class Ed25519Signature {
 public:
  static base::Result<Ed25519Signature, Error> from_bytes(base::ByteView bytes);
  static base::Result<Ed25519Signature, Error> from_base64(std::string_view text);
  explicit Ed25519Signature(const std::array<uint8_t, kSignatureSize>& bytes) : bytes_(bytes) {}

  const std::array<uint8_t, kSignatureSize>& bytes() const { return bytes_; }
  std::string to_base64() const;
  bool operator==(const Ed25519Signature&) const = default;

 private:
  std::array<uint8_t, kSignatureSize> bytes_{};
};

class Ed25519PublicKey {
 public:
  // Refuses bytes that are not a point of the main subgroup.
  static base::Result<Ed25519PublicKey, Error> from_bytes(base::ByteView bytes);
  static base::Result<Ed25519PublicKey, Error> from_base64(std::string_view text);

  const std::array<uint8_t, kKeySize>& bytes() const { return bytes_; }
  std::string to_base64() const;
  // Plain Ed25519 over exactly these bytes.
  base::Result<void, Error> verify(base::ByteView message, const Ed25519Signature& signature) const;
  bool operator==(const Ed25519PublicKey&) const = default;

 private:
  std::array<uint8_t, kKeySize> bytes_{};
};

class Ed25519KeyPair {
 public:
  static Ed25519KeyPair generate(const RandomSource& random);
  static Ed25519KeyPair from_seed(const base::Secret<32>& seed);

  const Ed25519PublicKey& public_key() const { return public_key_; }
  base::Secret<32> seed() const;
  Ed25519Signature sign(base::ByteView message) const;

 private:
  base::Secret<64> secret_;  // seed followed by the public key, as libsodium keeps it
  Ed25519PublicKey public_key_;
};

}  // namespace olm
