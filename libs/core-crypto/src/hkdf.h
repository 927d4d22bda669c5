// HKDF-SHA256 to exactly 32 bytes, shared by the key derivation and the identity root.
// Internal to core_crypto; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"

namespace core_crypto::detail {

// Extract with `salt` (32 zero bytes when absent), expand with `info` into `out`. A failure of
// the hash library stops the program with `failure_message`.
void hkdf_sha256(base::ByteView ikm, std::optional<base::ByteView> salt, base::ByteView info,
                 std::span<uint8_t, 32> out, const char* failure_message);

}  // namespace core_crypto::detail
