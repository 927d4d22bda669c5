// Double SHA-256 (SHA-256 of the 32-byte SHA-256 digest), as block headers, Merkle trees and
// roster leaves use it. Pure function; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"

namespace messenger_registration::proof {

std::array<uint8_t, 32> sha256d(base::ByteView bytes);

}  // namespace messenger_registration::proof
