// Socket addresses written as text: the strict "IPv4:port" / "[IPv6]:port" form and its
// canonical rendering. Free functions over plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http::server {

struct SocketAddress {
  std::string ip;  // canonical text of the address, without brackets
  uint16_t port = 0;
  bool v6 = false;

  // "127.0.0.1:8090" or "[::1]:8090" (RFC 5952 text for IPv6).
  std::string to_string() const;
  bool is_loopback() const;
};

// An IP address literal with a port and nothing else: no host names, no blanks, no empty text.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// Splits "host:port" at its last colon; the brackets of an IPv6 literal are removed. Nothing
// when there is no colon or the port is not a decimal number up to 65535.
struct HostPort {
  std::string host;
  uint16_t port = 0;
};
std::optional<HostPort> split_host_port(std::string_view text);

}  // namespace http::server
