// Plain Ed25519 (RFC 8032) beneath the domain framing: point decoding, signing and verifying of
// raw messages. Internal to core_crypto and its tests; any thread.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "core_crypto/signatures.h"

namespace core_crypto::signatures::detail {

// RFC 8032 5.1.3: y < p, x recoverable from the curve equation, x = 0 with the sign bit set
// refused. Small-order points decode.
bool decodes_to_point(std::span<const uint8_t, kPublicKeySize> encoded);

Signature sign_raw(const KeyPair& key_pair, base::ByteView message);

base::Result<void, SignatureError> verify_raw(const PublicKey& key, base::ByteView message,
                                              const Signature& signature);

}  // namespace core_crypto::signatures::detail
