// ECDSA on secp256k1 for transaction signatures: deterministic signing (RFC 6979 nonces, no
// extra entropy, low S) in DER form, and strict verification (DER, low S). Pure functions over
// one process-wide randomised context; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/secret.h"
#include "segwit_tx/hash.h"

namespace segwit_tx {

// A DER signature of at most 72 bytes; nullopt for a key that is zero or not below the order.
std::optional<base::Bytes> ecdsa_sign_der(const base::Secret<32>& private_key,
                                          const Hash256& digest);

// True for a strict-DER, low-S signature of the digest under the public key (any encoding).
bool ecdsa_verify_der(base::ByteView signature, base::ByteView public_key, const Hash256& digest);

// A public key in any valid encoding, re-encoded compressed; nullopt for one that does not parse.
std::optional<std::array<uint8_t, 33>> compressed_public_key(base::ByteView public_key);

}  // namespace segwit_tx
