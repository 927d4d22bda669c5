// Chat bodies, descriptors and staged records at rest: a random 24-byte nonce followed by the
// XChaCha20-Poly1305 ciphertext under the profile's history key, associated data
// "tavrin-msg:v1:history". Stateless functions; any thread.
#pragma once

#include "base/bytes.h"
#include "base/secret.h"
#include "messenger_app/messaging/messaging_error.h"

namespace messenger_app::messaging {

inline constexpr size_t kHistoryNonceSize = 24;
using HistoryKey = base::Secret<32>;

// Seals `body` under a fresh nonce. Cannot fail.
base::Bytes encrypt_history(const HistoryKey& key, base::ByteView body);

// The body, or Crypto for a blob shorter than the nonce, damaged or under another key. The
// plaintext is wiped when dropped.
Result<base::SecretBytes> decrypt_history(const HistoryKey& key, base::ByteView blob);

}  // namespace messenger_app::messaging
