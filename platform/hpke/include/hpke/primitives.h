// The symmetric primitives of cipher suite DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-128-GCM,
// shared by HPKE and by the MLS layer built on it: SHA-256, HMAC-SHA-256, HKDF-SHA-256 extract and
// expand, AES-128-GCM. Free functions over OpenSSL's EVP interfaces; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace hpke {

inline constexpr size_t kHashSize = 32;
inline constexpr size_t kAeadKeySize = 16;
inline constexpr size_t kAeadNonceSize = 12;
inline constexpr size_t kAeadTagSize = 16;

std::array<uint8_t, kHashSize> sha256(base::ByteView data);

base::Secret<kHashSize> hmac_sha256(base::ByteView key, base::ByteView data);

// HKDF-Extract; an empty salt stands for HashLen zero bytes.
base::Secret<kHashSize> hkdf_extract(base::ByteView salt, base::ByteView ikm);

// HKDF-Expand into `size` bytes; at most 255 * 32 bytes, a larger size stops the program.
base::SecretBytes hkdf_expand(base::ByteView prk, base::ByteView info, size_t size);

// AES-128-GCM with a 16-byte tag appended to the ciphertext.
base::Bytes aes128gcm_seal(base::ByteView key, base::ByteView nonce, base::ByteView aad,
                           base::ByteView plaintext);
// Nothing when the tag does not verify (or the input is shorter than a tag).
std::optional<base::SecretBytes> aes128gcm_open(base::ByteView key, base::ByteView nonce,
                                                base::ByteView aad, base::ByteView ciphertext);

// Fills `out` with bytes from the system's cryptographic random source.
void random_bytes(std::span<uint8_t> out);

}  // namespace hpke
