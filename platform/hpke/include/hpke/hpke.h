// Hybrid public-key encryption in base mode for the one suite this system uses:
// DHKEM(X25519, HKDF-SHA256), HKDF-SHA256 and AES-128-GCM. Key pairs, encapsulation, the key
// schedule, an encryption context with its sequence numbers and the secret exporter, and the
// single-shot seal and open. A Context belongs to one thread at a time; the free functions may be
// called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace hpke {

inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kPrivateKeySize = 32;
inline constexpr size_t kEncSize = 32;

enum class Error {
  InvalidPublicKey,     // a public key or encapsulation that is not 32 bytes
  InvalidPrivateKey,    // a private key that is not 32 bytes
  ZeroSharedSecret,     // the Diffie-Hellman result is all zeros (a small-order point)
  DecryptionFailed,     // the ciphertext does not open under this context
  MessageLimitReached,  // the context's sequence number is exhausted
  ExportTooLong,        // an exported secret longer than 255 * 32 bytes
};

std::string_view display(Error error);

using PublicKey = std::array<uint8_t, kPublicKeySize>;
using PrivateKey = base::Secret<kPrivateKeySize>;

struct KeyPair {
  PrivateKey private_key;
  PublicKey public_key{};
};

// A fresh key pair from the system's random source.
KeyPair generate_key_pair();
// DeriveKeyPair: the key pair determined by input keying material (any length).
KeyPair derive_key_pair(base::ByteView ikm);
// The public key of a private key.
base::Result<PublicKey, Error> public_key_of(base::ByteView private_key);

// An encryption context after the key schedule, for one direction.
class Context {
 public:
  // Encrypts under the next sequence number.
  base::Result<base::Bytes, Error> seal(base::ByteView aad, base::ByteView plaintext);
  // Decrypts under the next sequence number; a failure leaves the sequence number unchanged.
  base::Result<base::SecretBytes, Error> open(base::ByteView aad, base::ByteView ciphertext);
  // A secret of `size` bytes bound to `exporter_context`.
  base::Result<base::SecretBytes, Error> export_secret(base::ByteView exporter_context,
                                                       size_t size) const;

  Context(base::Secret<16> key, base::Secret<12> base_nonce, base::Secret<32> exporter_secret)
      : key_(std::move(key)),
        base_nonce_(std::move(base_nonce)),
        exporter_secret_(std::move(exporter_secret)) {}

 private:
  std::array<uint8_t, 12> nonce() const;

  base::Secret<16> key_;
  base::Secret<12> base_nonce_;
  base::Secret<32> exporter_secret_;
  uint64_t sequence_ = 0;
};

struct SenderContext {
  PublicKey enc{};
  Context context;
};

// SetupBaseS with a fresh ephemeral key.
base::Result<SenderContext, Error> setup_base_sender(base::ByteView recipient_public_key,
                                                     base::ByteView info);
// SetupBaseS with the ephemeral key derived from `ephemeral_ikm`: reproducible encryptions, for
// known-answer checks only.
base::Result<SenderContext, Error> setup_base_sender_from_seed(base::ByteView recipient_public_key,
                                                               base::ByteView info,
                                                               base::ByteView ephemeral_ikm);
// SetupBaseR.
base::Result<Context, Error> setup_base_receiver(base::ByteView enc,
                                                 base::ByteView recipient_private_key,
                                                 base::ByteView info);

struct Sealed {
  PublicKey enc{};
  base::Bytes ciphertext;
};

// Single-shot SealBase and OpenBase.
base::Result<Sealed, Error> seal_base(base::ByteView recipient_public_key, base::ByteView info,
                                      base::ByteView aad, base::ByteView plaintext);
base::Result<base::SecretBytes, Error> open_base(base::ByteView enc,
                                                 base::ByteView recipient_private_key,
                                                 base::ByteView info, base::ByteView aad,
                                                 base::ByteView ciphertext);

}  // namespace hpke
