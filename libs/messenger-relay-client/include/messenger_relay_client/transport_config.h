// How a relay client reaches its relay: directly or through a SOCKS proxy, with its time-outs,
// body cap and optional TLS key pin. A plain value, copied freely.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "messenger_relay_client/tls_pin.h"

namespace messenger_relay_client {

inline constexpr uint64_t kDefaultTimeoutSecs = 15;
inline constexpr uint64_t kDefaultMaxBodyBytes = 8 * 1024 * 1024;

struct TransportConfig {
  std::optional<std::string> proxy_url;  // as given; normalised when a client is built
  uint64_t timeout_secs = kDefaultTimeoutSecs;
  uint64_t max_body_bytes = kDefaultMaxBodyBytes;  // cap for JSON answer bodies
  std::optional<RelayTlsPin> tls_pin;
  bool use_proxy = false;
  bool proxy_required = false;    // a direct connection is forbidden
  bool require_tls_hops = false;  // for the onion route builder; the client does not act on it
  // The delivery code sends, polls and acknowledges only along onion routes, never straight to
  // a relay; set together with proxy_required and no proxy, so a client built from it on its
  // own connects nowhere.
  bool onion_only = false;

  // Ghost mode: what the delivery code sends, polls and acknowledges goes along onion routes.
  bool goes_along_onion_routes() const { return onion_only || require_tls_hops; }

  static TransportConfig direct() { return {}; }
  static TransportConfig socks5(std::string url, bool required);
  TransportConfig with_tls_pin(RelayTlsPin pin) const;
  bool operator==(const TransportConfig&) const = default;
};

struct TransportTimeouts {
  std::chrono::seconds connect;
  std::chrono::seconds request;  // from sending the request to the end of the answer
  // Once connected, how long a request may go without a byte moving either way: a relay that
  // takes a request and never answers (hung, or cut off behind a path that still accepts) costs
  // this rather than the whole request time-out.
  std::chrono::seconds stall;
  // Once one relay of a swarm answered a request asked of several side by side, how much longer
  // the others are waited for at least (longer when the answers came slowly): a relay that is
  // cut off costs this, not its stall.
  std::chrono::milliseconds hedge;
  bool operator==(const TransportTimeouts&) const = default;
};

// 30 s to connect through a proxy, 5 s directly; the request gets at least 60 s through a
// proxy and at least 1 s directly; a stall ends it after 20 s through a proxy (an onion circuit
// may pause that long) and after 4 s directly (a relay answers its first bytes within
// milliseconds); the hedge is 2 s through a proxy (each relay is reached over a circuit of its
// own) and 1 s directly.
TransportTimeouts transport_timeouts(const TransportConfig& config);

// Trimmed; "socks5"/"socks4" schemes (any case) become "socks5h"/"socks4a" so that names are
// resolved by the proxy; a text without a scheme gets "socks5h://"; other schemes stay.
std::string normalize_proxy_url(std::string_view url);

}  // namespace messenger_relay_client
