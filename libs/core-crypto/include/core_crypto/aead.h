// XChaCha20-Poly1305 with a 32-byte key, a 24-byte nonce and mandatory, non-empty associated
// data. Stateless functions; any thread. Keys are wiped when dropped.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace core_crypto::aead {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 24;
inline constexpr size_t kTagSize = 16;

enum class AeadError : uint8_t {
  EncryptionFailed = 0,    // the cipher refused to encrypt
  DecryptionFailed = 1,    // the tag did not verify
  InvalidNonceLength = 2,  // a nonce that is not 24 bytes long
  EmptyAad = 3,            // the associated data is empty
};

// The debugging name ("EmptyAad", ...); this kind has no user-facing text.
std::string_view display(AeadError error);

class AeadKey {
 public:
  explicit AeadKey(std::span<const uint8_t, kKeySize> bytes) : secret_(bytes) {}
  explicit AeadKey(base::Secret<kKeySize>&& secret) : secret_(std::move(secret)) {}

  std::span<const uint8_t, kKeySize> view() const { return secret_.view(); }

 private:
  base::Secret<kKeySize> secret_;
};

// Ciphertext followed by the 16-byte tag; the nonce is not part of it.
base::Result<base::Bytes, AeadError> encrypt(const AeadKey& key, base::ByteView nonce,
                                             base::ByteView associated_data,
                                             base::ByteView plaintext);

// Encrypts in place: `buffer` holds the plaintext followed by kTagSize spare bytes and holds
// the ciphertext and tag on return. Saves the copy of large messages that are built in their
// output buffer; a buffer shorter than a tag is EncryptionFailed.
base::Result<void, AeadError> encrypt_in_place(const AeadKey& key, base::ByteView nonce,
                                               base::ByteView associated_data,
                                               std::span<uint8_t> buffer);

// The plaintext, or DecryptionFailed for any damaged or mismatched input.
base::Result<base::Bytes, AeadError> decrypt(const AeadKey& key, base::ByteView nonce,
                                             base::ByteView associated_data,
                                             base::ByteView ciphertext);

// The same, decrypting in the ciphertext's own buffer, which becomes the plaintext: saves the
// second buffer of large messages the caller owns anyway.
base::Result<base::Bytes, AeadError> decrypt_in_place(const AeadKey& key, base::ByteView nonce,
                                                      base::ByteView associated_data,
                                                      base::Bytes ciphertext);

}  // namespace core_crypto::aead
