// The symmetric primitives of the ratchet over OpenSSL's EVP interfaces: SHA-256, HMAC-SHA-256,
// HKDF-SHA-256 and AES-256-CBC with PKCS#7 padding. Internal to platform_olm; any thread.
#pragma once

#include <array>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "olm/errors.h"

namespace olm::detail {

// Initialises libsodium once; every use of it in this library goes through here first.
void ensure_sodium();

std::array<uint8_t, 32> sha256(base::ByteView data);

base::Secret<32> hmac_sha256(base::ByteView key, base::ByteView data);

// HKDF-SHA-256 with the given salt (empty: the all-zero salt) into out.
void hkdf_sha256(base::ByteView salt, base::ByteView input, std::string_view info,
                 std::span<uint8_t> out);

base::Bytes aes256_cbc_encrypt(const base::Secret<32>& key, const base::Secret<16>& iv,
                               base::ByteView plaintext);
// BadPadding when the padding is wrong.
base::Result<base::SecretBytes, Error> aes256_cbc_decrypt(const base::Secret<32>& key,
                                                          const base::Secret<16>& iv,
                                                          base::ByteView ciphertext);

}  // namespace olm::detail
