// Domain-separated Ed25519 signing and checking of the registration records, over raw key and
// signature bytes as the records carry them. Pure functions; any thread.
#pragma once

#include "base/bytes.h"
#include "core_crypto/signatures.h"

namespace messenger_registration {

// The 64 signature bytes of `key` over `message` for `purpose`, version 1.
base::Bytes sign_bytes(const core_crypto::signatures::KeyPair& key,
                       core_crypto::signatures::SignaturePurpose purpose, base::ByteView message);

// True only when `public_key` is a valid 32-byte Ed25519 key and `signature` 64 bytes that
// verify over `message` for `purpose`, version 1.
bool verify_bytes(base::ByteView public_key, core_crypto::signatures::SignaturePurpose purpose,
                  base::ByteView message, base::ByteView signature);

}  // namespace messenger_registration
