// How a relay proves to the registry that a lookup of its own descriptor comes from itself: an
// Ed25519 signature by its identity key over the request line's prefix, its key and the time.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "core_crypto/signatures.h"

namespace messenger_registration::descriptor_lookup {

inline constexpr std::string_view kRequestPrefix = "GET /v1/registry/descriptors/";

// The 29 bytes of kRequestPrefix, the 32-byte identity public key, then the time as a
// big-endian u64: 69 bytes.
base::Bytes payload(const core_crypto::signatures::KeyPair& key, uint64_t unix_secs);
// The signature over payload() for the lookup purpose, as 128 lower-case hex digits.
std::string sign(const core_crypto::signatures::KeyPair& key, uint64_t unix_secs);
// Seconds since the Unix epoch; 0 for a clock before it.
uint64_t now_unix();

}  // namespace messenger_registration::descriptor_lookup
