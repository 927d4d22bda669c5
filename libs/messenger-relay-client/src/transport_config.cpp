/*
 * Prepares connection settings for a direct or proxied relay client: building a config, deriving
 * time-outs from it and bringing proxy URLs into one form.
 */
#include "messenger_relay_client/transport_config.h"

#include <algorithm>
#include <cctype>

namespace messenger_relay_client {
namespace {

// Keeps a configured time-out within what libcurl's millisecond count can hold.
constexpr uint64_t kMaxSecs = 365ull * 24 * 3600;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20) && std::isalnum(static_cast<unsigned char>(x));
         });
}

}  // namespace

TransportConfig TransportConfig::socks5(std::string url, bool required) {
  TransportConfig config;
  config.proxy_url = std::move(url);
  config.use_proxy = true;
  config.proxy_required = required;
  return config;
}

TransportConfig TransportConfig::with_tls_pin(RelayTlsPin pin) const {
  // Changes a copy, so one base config can serve several relays with different pins.
  TransportConfig copy = *this;
  copy.tls_pin = pin;
  return copy;
}

TransportTimeouts transport_timeouts(const TransportConfig& config) {
  uint64_t secs = std::min(config.timeout_secs, kMaxSecs);
  if (config.use_proxy) {
    // The configured seconds are raised to at least 60 through a proxy and at least 1 directly: 10
    // becomes 60 here but stays 10 below, and 0 becomes 60 or 1.
    return {std::chrono::seconds(30), std::chrono::seconds(std::max<uint64_t>(secs, 60)),
            std::chrono::seconds(20), std::chrono::seconds(2)};
  }
  return {std::chrono::seconds(5), std::chrono::seconds(std::max<uint64_t>(secs, 1)),
          std::chrono::seconds(4), std::chrono::seconds(1)};
}

std::string normalize_proxy_url(std::string_view url) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!url.empty() && is_space(url.front())) url.remove_prefix(1);
  while (!url.empty() && is_space(url.back())) url.remove_suffix(1);
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return "socks5h://" + std::string(url);
  std::string_view scheme = url.substr(0, sep), rest = url.substr(sep + 3);
  if (equals_ignoring_case(scheme, "socks5")) return "socks5h://" + std::string(rest);
  if (equals_ignoring_case(scheme, "socks4")) return "socks4a://" + std::string(rest);
  return std::string(url);
}

}  // namespace messenger_relay_client
