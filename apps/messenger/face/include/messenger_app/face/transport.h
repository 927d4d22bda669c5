// How the core is to reach a relay or a gateway, as the desktop hands it to the families:
// directly or through a SOCKS proxy, with its time-out, its cap on answer bodies and an optional
// pin of the relay's TLS key; a relay with the way to it; and the program's onion proxy. Plain
// values, copied freely; the core turns them into its relay clients' own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace messenger_app::face {

inline constexpr uint64_t kDefaultTimeoutSecs = 15;
inline constexpr uint64_t kDefaultMaxBodyBytes = 8 * 1024 * 1024;

// A relay's TLS key pin: the SHA-256 of its current and of its next SubjectPublicKeyInfo.
struct RelayTlsPin {
  std::optional<std::array<uint8_t, 32>> current;
  std::optional<std::array<uint8_t, 32>> next;
  bool operator==(const RelayTlsPin&) const = default;
};

struct TransportConfig {
  std::optional<std::string> proxy_url;  // as given; normalised when a client is built
  uint64_t timeout_secs = kDefaultTimeoutSecs;
  uint64_t max_body_bytes = kDefaultMaxBodyBytes;  // cap for JSON answer bodies
  std::optional<RelayTlsPin> tls_pin;
  bool use_proxy = false;
  bool proxy_required = false;    // a direct connection is forbidden
  bool require_tls_hops = false;  // for the onion route builder; a client does not act on it
  // Sends, polls and acknowledgements go only along onion routes, never straight to a relay;
  // set together with proxy_required and no proxy, so that a client built from it on its own
  // connects nowhere.
  bool onion_only = false;

  // Ghost mode: what the delivery code sends, polls and acknowledges goes along onion routes.
  bool goes_along_onion_routes() const { return onion_only || require_tls_hops; }

  static TransportConfig direct() { return {}; }
  static TransportConfig socks5(std::string url, bool required) {
    TransportConfig config;
    config.proxy_url = std::move(url);
    config.use_proxy = true;
    config.proxy_required = required;
    return config;
  }
  TransportConfig with_tls_pin(RelayTlsPin pin) const {
    TransportConfig copy = *this;
    copy.tls_pin = pin;
    return copy;
  }
  bool operator==(const TransportConfig&) const = default;
};

// The relay a job talks to, or a request goes to.
struct RelayTarget {
  std::string relay;  // its base address
  TransportConfig transport;
  bool operator==(const RelayTarget&) const = default;
};

// The onion proxy the program runs, as the routes take it: its SOCKS address, and whether its
// process still runs.
struct OnionProxy {
  std::string url;
  bool running = true;
  bool operator==(const OnionProxy&) const = default;
};

}  // namespace messenger_app::face
