// The bytes of an IPv4 or IPv6 address text, as TREP records announce them: inet_pton's forms
// only, nothing trimmed. Internal to the gateway client; pure functions; any thread.
#pragma once

#include <arpa/inet.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace messenger_gateway_client {

// The 4 (AF_INET) or 16 (AF_INET6) bytes of an address text, in network order.
template <int kFamily, size_t N>
std::optional<base::Bytes> ip_bytes(std::string_view text) {
  const std::string copy(text);  // inet_pton reads a terminated string
  std::array<uint8_t, N> out{};
  if (inet_pton(kFamily, copy.c_str(), out.data()) != 1) return std::nullopt;
  return base::Bytes(out.begin(), out.end());
}

inline std::optional<base::Bytes> ipv4_bytes(std::string_view text) {
  return ip_bytes<AF_INET, 4>(text);
}
inline std::optional<base::Bytes> ipv6_bytes(std::string_view text) {
  return ip_bytes<AF_INET6, 16>(text);
}

}  // namespace messenger_gateway_client
