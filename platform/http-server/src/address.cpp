/*
 * Converts between "host:port" text and values, taking the port from what follows the last colon.
 * split_host_port keeps the host as plain text, so a name passes, while parse_socket_address
 * accepts a literal IP address only and rewrites it in Asio's own form. Both give nothing when the
 * port is absent or malformed.
 */
#include "http/server/address.h"

#include <boost/asio/ip/address.hpp>

namespace http::server {

namespace {

std::optional<uint16_t> parse_port(std::string_view text) {
  // Five digits at most keep the value within 99999, so it cannot overflow and the range check can
  // wait: "65536" passes the loop and is refused after it.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint32_t(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return uint16_t(value);
}

}  // namespace

std::string SocketAddress::to_string() const {
  std::string port_text = std::to_string(port);
  return v6 ? "[" + ip + "]:" + port_text : ip + ":" + port_text;
}

bool SocketAddress::is_loopback() const {
  boost::system::error_code ec;
  // A host name fails to parse and so counts as not loopback.
  auto address = boost::asio::ip::make_address(ip, ec);
  return !ec && address.is_loopback();
}

std::optional<HostPort> split_host_port(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return HostPort{std::string(host), *port};
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  // Brackets decide the family: "[::1]:80" is read as IPv6, while "::1:80" leaves the host "::1",
  // which the IPv4 parse refuses.
  if (bracketed) {
    auto v6 = boost::asio::ip::make_address_v6(std::string(host), ec);
    if (ec) return std::nullopt;
    return SocketAddress{v6.to_string(), *port, true};
  }
  auto v4 = boost::asio::ip::make_address_v4(std::string(host), ec);
  if (ec) return std::nullopt;
  return SocketAddress{v4.to_string(), *port, false};
}

}  // namespace http::server
