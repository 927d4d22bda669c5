// A stand-in relay for tests of relay requests: a loopback HTTP server that records every
// request it is sent and answers each with what a route function decides. Linked by tests
// only. The record is guarded by its own mutex; the route runs on the server's thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "http/testing/loopback_server.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_relay_client::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::vector<http::Header> headers;
  std::string body;

  // The value of the one header of this name (ASCII case ignored); nothing when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// How long stop_at_request holds its request at the most: past the transport's request time-out
// (kDefaultTimeoutSecs), so that neither the relay nor the client's time-out ends it first.
inline constexpr std::chrono::seconds kStoppedRequestHold{kDefaultTimeoutSecs + 5};
// How soon a stopped request, or a wait the stop ends, must be back: well under that time-out,
// which an unheeded stop would wait out, with room for a loaded machine.
inline constexpr std::chrono::seconds kStopPromptness{5};

struct FakeAnswer {
  int status = 200;
  std::string body;
  std::string extra_headers;  // whole header lines, each ending in "\r\n"
  // Written byte for byte in place of the answer built from the fields above.
  std::optional<std::string> raw;
  // After writing, the connection stays open until the client hangs up (a stalled body).
  bool hold_open = false;
};

class FakeRelay {
 public:
  using Route = std::function<FakeAnswer(const SeenRequest&)>;

  explicit FakeRelay(Route route);
  // The same over TLS with the identity's certificate.
  FakeRelay(Route route, http::testing::TlsIdentity identity);
  // Answers every request alike.
  explicit FakeRelay(FakeAnswer answer);

  // "http://127.0.0.1:<port>" ("https://" over TLS).
  std::string base() const { return server_.base(); }
  // A direct client of this relay with the given JSON body cap.
  RelayClient client(uint64_t max_body_bytes = kDefaultMaxBodyBytes) const;
  std::vector<SeenRequest> requests() const;
  // Connections accepted so far, and of them the ones that finished a TLS handshake.
  int accepted() const { return server_.accepted(); }
  int handshakes() const { return server_.handshakes(); }
  // The only request so far; stops the test when there was not exactly one.
  SeenRequest only_request() const;

  // When the `n`-th request (counting from 1) arrives, calls `raise_stop` and leaves that
  // request unanswered until the client hangs up (kStoppedRequestHold at the most), so the
  // request can end only through the stop. Later requests are answered by the route as before.
  void stop_at_request(size_t n, std::function<void()> raise_stop);

 private:
  void serve(http::testing::Connection& connection);

  Route route_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;     // guarded by mutex_
  size_t stop_at_ = 0;                // guarded by mutex_; 0 when no request is held
  std::function<void()> raise_stop_;  // guarded by mutex_
  http::testing::LoopbackServer server_;
};

}  // namespace messenger_relay_client::testing
