// Hex and query texts of the gateway wire: chain hashes between display order (as gateways
// write them) and internal order, raw hex payloads, fixed-size keys, the 64-digit syntax check
// and the escaping of one query value. None of them fails loudly: a bad text answers nothing
// or false and the caller decides. Pure functions; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace messenger_gateway_client {

using Hash32 = std::array<uint8_t, 32>;

// The 64 lower-case hex digits of a hash held in internal order, last byte first.
std::string display_hex(const Hash32& internal);
// The inverse of display_hex: exactly 64 hex digits of either case.
std::optional<Hash32> rev32(std::string_view display);
// Two hex digits of either case per byte; the empty text is no bytes.
std::optional<base::Bytes> unhex(std::string_view text);
// Exactly 64 hex digits of either case, nothing trimmed.
bool is_hex64(std::string_view text);
// The same text once ASCII letter case is ignored (so equal lengths): how a hex text the gateway
// echoes is compared with the one it should be.
bool same_hex(std::string_view a, std::string_view b);
// Exactly 2 * N hex digits, bytes in the order written.
template <size_t N>
std::optional<std::array<uint8_t, N>> fixed_hex(std::string_view text) {
  if (text.size() != 2 * N) return std::nullopt;
  auto bytes = unhex(text);
  if (!bytes) return std::nullopt;
  std::array<uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}
// Letters, digits and "-._~" stay; every other byte becomes "%XX" (upper-case hex).
std::string urlencode(std::string_view text);

}  // namespace messenger_gateway_client
