// A test server on 127.0.0.1 with an ephemeral port: plain TCP or TLS, one connection at a
// time on its own thread, each handed to a handler. Every socket wait is bounded, and the
// server stops and joins its thread when dropped. Counters may be read from any thread.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "http/testing/certificates.h"

namespace http::testing {

// One accepted connection; the handler that gets it runs on the server's thread.
class Connection {
 public:
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // One request: its head and a body of the announced Content-Length; empty on failure.
  std::string read_request();
  bool read_exact(void* out, size_t size);
  // Whatever is available, up to `size` bytes; 0 at the end or on failure.
  size_t read_some(void* out, size_t size);
  bool write(std::string_view bytes);
  // Ends the connection with a TCP reset rather than an orderly close.
  void reset();
  // Leaves the request unanswered until the client hangs up or `limit` has passed, whichever
  // comes first, past the socket's receive limit; true when the client hung up.
  bool wait_for_hang_up(std::chrono::milliseconds limit);
  int fd() const { return fd_; }

 private:
  int fd_;
  SSL* ssl_;
};

using Handler = std::function<void(Connection&)>;

struct TlsIdentity {
  TestCertificate certificate;
  int max_version = 0;  // e.g. TLS1_2_VERSION; 0 for the library's highest
};

class LoopbackServer {
 public:
  explicit LoopbackServer(Handler handler);
  LoopbackServer(Handler handler, TlsIdentity identity);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string base() const;
  int accepted() const { return accepted_; }
  int handshakes() const { return handshakes_; }

 private:
  void listen();
  void run();
  void serve(int fd);

  Handler handler_;
  SSL_CTX* tls_ = nullptr;
  std::optional<TlsIdentity> identity_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> handshakes_{0};
  std::thread thread_;
};

// A complete answer with a Content-Length and "Connection: close".
std::string http_response(int status, std::string_view body, std::string_view extra_headers = "");

// Answers every request with the same bytes.
Handler respond_with(std::string bytes);

}  // namespace http::testing
