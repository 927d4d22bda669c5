// The hashes of transactions and keys: SHA-256, double SHA-256 and HASH160 (RIPEMD-160 of
// SHA-256). Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"

namespace segwit_tx {

using Hash256 = std::array<uint8_t, 32>;
using Hash160 = std::array<uint8_t, 20>;

Hash256 sha256(base::ByteView data);
Hash256 sha256d(base::ByteView data);
Hash160 hash160(base::ByteView data);

}  // namespace segwit_tx
