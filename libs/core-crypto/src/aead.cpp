/*
 * Seals and opens byte strings with XChaCha20-Poly1305 through libsodium, either into a new buffer
 * or inside the one given. Each sealing or opening refuses empty associated data first and a wrong
 * nonce length second, before the cipher runs. Plain decrypt is a copy followed by
 * decrypt_in_place, so both ways of opening share one set of checks. The nonce is not part of the
 * output: the caller supplies it, must not use it twice with one key, and has to keep it for
 * opening.
 */
#include "core_crypto/aead.h"

#include "sodium_ready.h"

namespace core_crypto::aead {

// libsodium reads and writes these sizes through bare pointers, so a constant that disagreed would
// run past a buffer; the build stops instead.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kKeySize);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagSize);

// Without a default case, compiler switch warnings can point out a missing enumerator; a value
// outside the enum reaches the last return.
std::string_view display(AeadError error) {
  switch (error) {
    case AeadError::EncryptionFailed:
      return "EncryptionFailed";
    case AeadError::DecryptionFailed:
      return "DecryptionFailed";
    case AeadError::InvalidNonceLength:
      return "InvalidNonceLength";
    case AeadError::EmptyAad:
      return "EmptyAad";
  }
  return "AeadError(?)";
}

// libsodium keeps the HChaCha20 subkey and Poly1305 state on its own stack and wipes them
// before returning, so the caller's key is the only copy and nothing else needs wiping here.

base::Result<base::Bytes, AeadError> encrypt(const AeadKey& key, base::ByteView nonce,
                                             base::ByteView associated_data,
                                             base::ByteView plaintext) {
  if (associated_data.empty()) return base::fail(AeadError::EmptyAad);
  if (nonce.size() != kNonceSize) return base::fail(AeadError::InvalidNonceLength);
  detail::ensure_sodium_ready();
  // The tag follows the ciphertext, so 100 plaintext bytes give 116 and an empty plaintext gives
  // the 16-byte tag alone.
  base::Bytes out(plaintext.size() + kTagSize);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          out.data(), &written, plaintext.data(), plaintext.size(), associated_data.data(),
          associated_data.size(), nullptr, nonce.data(), key.view().data()) != 0 ||
      written != out.size()) {
    return base::fail(AeadError::EncryptionFailed);
  }
  return out;
}

// The buffer holds the plaintext and then kTagSize spare bytes, which the tag overwrites: of 116
// bytes, the first 100 are encrypted.
base::Result<void, AeadError> encrypt_in_place(const AeadKey& key, base::ByteView nonce,
                                               base::ByteView associated_data,
                                               std::span<uint8_t> buffer) {
  if (associated_data.empty()) return base::fail(AeadError::EmptyAad);
  if (nonce.size() != kNonceSize) return base::fail(AeadError::InvalidNonceLength);
  // Keeps the unsigned subtraction below from wrapping round to a huge length.
  if (buffer.size() < kTagSize) return base::fail(AeadError::EncryptionFailed);
  detail::ensure_sodium_ready();
  unsigned long long written = 0;
  // libsodium allows the ciphertext to start where the plaintext does.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          buffer.data(), &written, buffer.data(), buffer.size() - kTagSize, associated_data.data(),
          associated_data.size(), nullptr, nonce.data(), key.view().data()) != 0 ||
      written != buffer.size()) {
    return base::fail(AeadError::EncryptionFailed);
  }
  return base::ok();
}

base::Result<base::Bytes, AeadError> decrypt(const AeadKey& key, base::ByteView nonce,
                                             base::ByteView associated_data,
                                             base::ByteView ciphertext) {
  return decrypt_in_place(key, nonce, associated_data,
                          base::Bytes(ciphertext.begin(), ciphertext.end()));
}

base::Result<base::Bytes, AeadError> decrypt_in_place(const AeadKey& key, base::ByteView nonce,
                                                      base::ByteView associated_data,
                                                      base::Bytes ciphertext) {
  if (associated_data.empty()) return base::fail(AeadError::EmptyAad);
  if (nonce.size() != kNonceSize) return base::fail(AeadError::InvalidNonceLength);
  detail::ensure_sodium_ready();
  // Too short to hold a tag, and reported just like a forged one.
  if (ciphertext.size() < kTagSize) return base::fail(AeadError::DecryptionFailed);
  unsigned long long written = 0;
  // libsodium checks the tag before it decrypts, and allows the plaintext to start where the
  // ciphertext does.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          ciphertext.data(), &written, nullptr, ciphertext.data(), ciphertext.size(),
          associated_data.data(), associated_data.size(), nonce.data(), key.view().data()) != 0 ||
      written != ciphertext.size() - kTagSize) {
    return base::fail(AeadError::DecryptionFailed);
  }
  // Cuts off the tag's 16 bytes, which still stand after the plaintext.
  ciphertext.resize(written);
  return ciphertext;
}

}  // namespace core_crypto::aead
