// RelayClient: the client of one relay base address, holding its HTTP client (connection pool,
// TLS settings, proxy, time-outs) and, when pinned, the verdict record of its pin check. An
// immutable value after construction, cheap to copy; copies share the connection pool. Its
// requests block the calling thread (run them on a blocking pool) and may come from any
// number of threads at once.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "http/client.h"
#include "messenger_relay_client/relay_client_error.h"
#include "messenger_relay_client/tls_pin.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_relay_client {

// Why no client could be built: Relay (the base, the proxy settings or the HTTP client) or
// TlsPin (the pin precondition: NotHttps, NoPin).
struct RelayConnectRefused {
  std::variant<RelayClientError, RelayTlsPinRefused> reason;

  // Relay(e) gives e; any TlsPin reason gives RelayUnavailable.
  RelayClientError into_relay_error() const;
  bool operator==(const RelayConnectRefused&) const = default;
};

// One request to the relay: a path under the base, the custom headers (names in lower case)
// and an optional body, JSON or raw bytes.
struct RelayRequest {
  std::string method = "GET";
  std::string path;
  std::vector<http::Header> headers;
  std::optional<base::Bytes> body;
  bool json = false;  // sends "content-type: application/json" with the body

  static RelayRequest get(std::string path) { return {.path = std::move(path)}; }
  static RelayRequest post_json(std::string path, base::Bytes body) {
    return {.method = "POST", .path = std::move(path), .body = std::move(body), .json = true};
  }
  static RelayRequest post_bytes(std::string path, base::Bytes body) {
    return {.method = "POST", .path = std::move(path), .body = std::move(body)};
  }
};

// Refuses an identifier meant for a path segment or a header value that could change the
// request: empty, or holding "/", "?", "#", "..", or a control character such as CR or LF.
base::Result<void, RelayClientError> check_identifier(std::string_view identifier);

class RelayClient {
 public:
  // The single constructor: refuses bases other than http and https, an http base that is
  // neither loopback nor onion, an onion base without a proxy, and a proxy that is demanded
  // but missing; a pin needs an https base and a current key.
  static base::Result<RelayClient, RelayConnectRefused> build(std::string_view base,
                                                              const TransportConfig& config);
  static base::Result<RelayClient, RelayClientError> with_transport(std::string_view base,
                                                                    const TransportConfig& config);
  static base::Result<RelayClient, RelayConnectRefused> with_transport_pinned(
      std::string_view base, const TransportConfig& config, const RelayTlsPin& pin);

  // The base without trailing "/".
  const std::string& base() const { return base_; }
  uint64_t max_body_bytes() const { return max_body_bytes_; }
  bool via_proxy() const { return via_proxy_; }
  // "via SOCKS5 proxy" or "direct", for diagnostics.
  std::string_view route() const { return via_proxy_ ? "via SOCKS5 proxy" : "direct"; }

  // Why the last handshake of a pinned client was refused; nothing when unpinned, before any
  // handshake and after a successful one.
  std::optional<RelayTlsPinRefused> tls_pin_refusal() const;

  // Sends one request and returns its answer, whatever its status; only a failure to send or
  // to receive the answer's head is an error (RelayUnavailable).
  base::Result<http::Response, RelayClientError> send(RelayRequest request,
                                                      std::stop_token stop = {}) const;

 private:
  RelayClient(std::string base, std::optional<RelayTlsPin> pin,
              std::shared_ptr<PinVerdicts> verdicts, http::Client http, uint64_t max_body_bytes,
              bool via_proxy)
      : base_(std::move(base)),
        pin_(std::move(pin)),
        verdicts_(std::move(verdicts)),
        http_(std::move(http)),
        max_body_bytes_(max_body_bytes),
        via_proxy_(via_proxy) {}

  std::string base_;
  std::optional<RelayTlsPin> pin_;
  std::shared_ptr<PinVerdicts> verdicts_;  // present exactly when pin_ is; shared with the verifier
  http::Client http_;
  uint64_t max_body_bytes_;
  bool via_proxy_;
};

}  // namespace messenger_relay_client
