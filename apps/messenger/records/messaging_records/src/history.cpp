/*
 * Seals history bodies under the history key and opens them again. A blob is the nonce, then the
 * ciphertext, then the tag, and both directions must agree on that layout and on the associated
 * data.
 */
#include "messenger_app/messaging/history.h"

#include <array>

#include "core_crypto/aead.h"
#include "core_crypto/random.h"

namespace messenger_app::messaging {

namespace {

constexpr std::string_view kHistoryAad = "tavrin-msg:v1:history";

}  // namespace

base::Bytes encrypt_history(const HistoryKey& key, base::ByteView body) {
  std::array<uint8_t, kHistoryNonceSize> nonce{};
  // Each blob gets a new random nonce, since reusing one under the same key would break the AEAD's
  // protection.
  core_crypto::random::generate_random_bytes(nonce);
  base::Bytes blob(nonce.begin(), nonce.end());
  blob.resize(kHistoryNonceSize + body.size() + core_crypto::aead::kTagSize);
  std::copy(body.begin(), body.end(), blob.begin() + kHistoryNonceSize);
  auto sealed = core_crypto::aead::encrypt_in_place(
      core_crypto::aead::AeadKey(key.view()), nonce, base::as_bytes(kHistoryAad),
      std::span<uint8_t>(blob).subspan(kHistoryNonceSize));
  if (!sealed) base::fatal("history AEAD encrypt");
  return blob;
}

Result<base::SecretBytes> decrypt_history(const HistoryKey& key, base::ByteView blob) {
  // Checked first because first() and subspan() below require at least a whole nonce.
  if (blob.size() < kHistoryNonceSize) return base::fail(MessagingError::Kind::Crypto);
  auto plain = core_crypto::aead::decrypt(
      core_crypto::aead::AeadKey(key.view()), blob.first(kHistoryNonceSize),
      base::as_bytes(kHistoryAad), blob.subspan(kHistoryNonceSize));
  // A wrong key, a changed byte and a cut blob all end in the same Crypto error.
  if (!plain) return base::fail(MessagingError::Kind::Crypto);
  base::SecretBytes body(*plain);
  base::wipe(plain->data(), plain->size());
  return body;
}

}  // namespace messenger_app::messaging
