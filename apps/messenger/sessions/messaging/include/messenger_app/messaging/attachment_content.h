// The content encryption of an attachment: the whole file sealed once with XChaCha20-Poly1305
// under a fresh 32-byte key and 24-byte nonce (associated data "tavrin-msg:v1:attachment"),
// addressed by the BLAKE3 hex of the ciphertext, and cut into 1 MiB chunks addressed the same
// way. Pure functions; any thread. The key is wiped when dropped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "messenger_app/messaging/messaging_error.h"

namespace messenger_app::messaging {

inline constexpr size_t kAttachmentChunkSize = 1048576;

using AttachmentContentKey = base::Secret<32>;
using AttachmentNonce = std::array<uint8_t, 24>;

struct EncryptedAttachment {
  AttachmentContentKey key;
  AttachmentNonce nonce{};
  base::Bytes ciphertext;  // the plaintext's ciphertext and the 16-byte tag, no nonce
  std::string blob_id;     // BLAKE3 hex of the ciphertext
};

// Lower-case hex BLAKE3 of stored bytes: the id of a blob or a chunk on the relays.
std::string content_id(base::ByteView bytes);

// Seals the file under the given key and nonce.
EncryptedAttachment encrypt_attachment_with(AttachmentContentKey key, const AttachmentNonce& nonce,
                                            base::ByteView plaintext);
// Seals the file under a fresh key and nonce from the system's random source.
EncryptedAttachment encrypt_attachment(base::ByteView plaintext);

// The file inside a descriptor's ciphertext, decrypted in the ciphertext's buffer; Crypto
// unless the key is 32 bytes, the nonce 24 and the tag verifies.
Result<base::Bytes> decrypt_attachment(base::ByteView key, base::ByteView nonce,
                                       base::Bytes ciphertext);

// One piece of a split ciphertext: a view into the caller's ciphertext, which outlives it.
struct CiphertextChunk {
  std::string id;  // BLAKE3 hex of `bytes`
  uint32_t index = 0;
  base::ByteView bytes;
};

// Consecutive 1 MiB pieces (the last holds the rest) numbered from 0; nothing for an empty
// ciphertext or when two pieces have the same id.
std::optional<std::vector<CiphertextChunk>> split_ciphertext_into_chunks(base::ByteView ciphertext);

}  // namespace messenger_app::messaging
