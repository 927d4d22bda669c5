// Byte fixtures written as text, for the tests of every area: hex as the standards print their
// vectors, and plain text taken byte for byte. A malformed hex fixture stops the test program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/encoding.h"
#include "base/result.h"

namespace base::testing {

// The bytes a hex fixture spells.
inline Bytes hex(std::string_view text) { return MUST(from_hex(text)); }

// The N bytes a hex fixture spells, for keys and hashes of a fixed size.
template <size_t N>
std::array<uint8_t, N> fixed(std::string_view text) {
  return MUST(from_hex_fixed<N>(text));
}

// N bytes, a 32-byte hash unless told otherwise, that all hold `byte`.
template <size_t N = 32>
std::array<uint8_t, N> filled(uint8_t byte) {
  std::array<uint8_t, N> out;
  out.fill(byte);
  return out;
}

// The bytes of a text, as they are stored.
inline Bytes bytes(std::string_view text) { return to_bytes(text); }

}  // namespace base::testing
