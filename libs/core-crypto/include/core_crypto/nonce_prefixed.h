// The sealed form shared by pairing payloads, group messages, invite blobs and short contact
// cards: a random 24-byte nonce, then the XChaCha20-Poly1305 ciphertext and tag. Stateless
// functions; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "core_crypto/aead.h"

namespace core_crypto::aead {

// Stops the program with `failure_message` if the cipher refuses, which a 32-byte key and a
// non-empty label rule out.
base::Bytes seal_nonce_prefixed(const AeadKey& key, std::string_view associated_data,
                                base::ByteView plaintext, const char* failure_message);

// Nothing for input shorter than a nonce or a tag that does not verify.
std::optional<base::Bytes> open_nonce_prefixed(const AeadKey& key, std::string_view associated_data,
                                               base::ByteView sealed);

}  // namespace core_crypto::aead
