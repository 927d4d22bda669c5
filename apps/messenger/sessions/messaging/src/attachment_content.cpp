/*
 * Seals an attachment under a fresh random key and nonce, opens it again, and cuts the ciphertext
 * into content-addressed chunks. Blob and chunks alike are named by the hex BLAKE3 hash of their
 * encrypted bytes, so ids are computed only after sealing.
 */
#include "messenger_app/messaging/attachment_content.h"

#include <set>

#include "base/encoding.h"
#include "blake3/blake3.h"
#include "core_crypto/aead.h"
#include "core_crypto/random.h"

namespace messenger_app::messaging {

namespace {

// Bound as associated data on both sides; changing it makes attachments sealed earlier fail to
// open.
constexpr std::string_view kAttachmentAad = "tavrin-msg:v1:attachment";

}  // namespace

std::string content_id(base::ByteView bytes) { return base::to_hex(blake3::hash(bytes)); }

EncryptedAttachment encrypt_attachment_with(AttachmentContentKey key, const AttachmentNonce& nonce,
                                            base::ByteView plaintext) {
  EncryptedAttachment out{.key = std::move(key), .nonce = nonce};
  // The extra room past the plaintext takes the authentication tag, since sealing happens in
  // place.
  out.ciphertext.resize(plaintext.size() + core_crypto::aead::kTagSize);
  std::copy(plaintext.begin(), plaintext.end(), out.ciphertext.begin());
  auto sealed =
      core_crypto::aead::encrypt_in_place(core_crypto::aead::AeadKey(out.key.view()), nonce,
                                          base::as_bytes(kAttachmentAad), out.ciphertext);
  if (!sealed) base::fatal("attachment AEAD encrypt");
  out.blob_id = content_id(out.ciphertext);
  return out;
}

Result<base::Bytes> decrypt_attachment(base::ByteView key, base::ByteView nonce,
                                       base::Bytes ciphertext) {
  // Checked first because taking a fixed-size prefix of a shorter key is undefined behaviour.
  if (key.size() != core_crypto::aead::kKeySize || nonce.size() != sizeof(AttachmentNonce))
    return base::fail(MessagingError::Kind::Crypto);
  const core_crypto::aead::AeadKey aead_key(key.first<core_crypto::aead::kKeySize>());
  auto plain = core_crypto::aead::decrypt_in_place(aead_key, nonce, base::as_bytes(kAttachmentAad),
                                                   std::move(ciphertext));
  if (!plain) return base::fail(MessagingError::Kind::Crypto);
  return std::move(plain).value();
}

EncryptedAttachment encrypt_attachment(base::ByteView plaintext) {
  AttachmentContentKey key;
  core_crypto::random::generate_random_bytes(key.span());
  AttachmentNonce nonce{};
  core_crypto::random::generate_random_bytes(nonce);
  return encrypt_attachment_with(std::move(key), nonce, plaintext);
}

std::optional<std::vector<CiphertextChunk>> split_ciphertext_into_chunks(
    base::ByteView ciphertext) {
  if (ciphertext.empty()) return std::nullopt;
  std::vector<CiphertextChunk> chunks;
  std::set<std::string, std::less<>> seen;
  // The last piece may be shorter: two full chunk sizes plus one byte give three chunks, the last
  // of one byte.
  for (size_t at = 0; at < ciphertext.size(); at += kAttachmentChunkSize) {
    base::ByteView piece =
        ciphertext.subspan(at, std::min(kAttachmentChunkSize, ciphertext.size() - at));
    std::string id = content_id(piece);
    // Two identical pieces would share one id, so the whole split is refused.
    if (!seen.insert(id).second) return std::nullopt;
    // The index is the count before insertion, hence numbering from 0 in ciphertext order.
    chunks.push_back({std::move(id), uint32_t(chunks.size()), piece});
  }
  return chunks;
}

}  // namespace messenger_app::messaging
