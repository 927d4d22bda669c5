// Unkeyed hash digests: SHA-256 and BLAKE2b with a 64-byte output. Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"

namespace core_crypto::digest {

std::array<uint8_t, 32> sha256(base::ByteView data);
std::array<uint8_t, 64> blake2b_512(base::ByteView data);

}  // namespace core_crypto::digest
