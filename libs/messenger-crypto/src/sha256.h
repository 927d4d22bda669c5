// SHA-256 over the concatenation of a few byte strings, through OpenSSL. Internal to
// messenger_crypto; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "base/bytes.h"

namespace messenger_crypto::detail {

std::array<uint8_t, 32> sha256(std::initializer_list<base::ByteView> parts);

}  // namespace messenger_crypto::detail
