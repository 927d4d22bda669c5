// Server: HTTP/1.1 with keep-alive, plain or over TLS, on a bound Listener, one io_context per I/O
// thread and the accept loop on the thread that calls run(). Bounded in every direction:
// connections, header size, body size, total buffered body bytes, and a time-out on every read and
// write. Start and stop from one owning thread; handlers run wherever the router sends them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/server/listener.h"
#include "http/server/router.h"
#include "http/server/tls.h"

namespace http::server {

namespace detail {
struct ServerCore;
struct IoWorker;
}  // namespace detail

struct ServerOptions {
  unsigned io_threads = 0;  // 0: one per processor the process may run on, at most 8
  // At the cap a new connection closes the one that has waited longest for a request head
  // (idle keep-alive, not yet sent whole, still in its TLS handshake or not yet started by a
  // busy I/O thread), else the one whose answer has been parked longest
  // (Responder::park); with neither, the new one is closed at once.
  size_t max_connections = 1024;
  // Connections from one peer address; at this bound a new one from that address makes room
  // among that address's own connections in the same way.
  size_t max_connections_per_address = 256;
  // Answers parked at once, kept below max_connections so that other requests always find
  // room.
  size_t max_parked = 768;
  // Request line and headers, and likewise a chunk line or a chunked body's trailers; 431
  // beyond it.
  uint32_t header_limit = 16 * 1024;
  uint64_t body_limit = 16 * 1024 * 1024;  // 413 with `body_too_large_text` beyond it
  // Bytes of request bodies buffered by all connections together, counted as they arrive, and
  // the part of it the connections of one peer address may hold (1/buffered_body_shares), so
  // that slow uploads from one address never refuse another's. A request whose bytes would pass
  // either is answered 503 with `busy_body` and Retry-After, and its connection closed.
  uint64_t buffered_body_budget = 512ull * 1024 * 1024;
  uint64_t buffered_body_shares = 8;
  std::string busy_body = R"({"error":"server busy"})";  // application/json
  std::chrono::seconds busy_retry_after{5};
  std::chrono::milliseconds header_timeout{10'000};  // whole request line and headers
  std::chrono::milliseconds body_timeout{60'000};    // whole body
  std::chrono::milliseconds idle_timeout{30'000};    // keep-alive wait for the next request
  std::chrono::milliseconds write_timeout{30'000};   // whole response
  std::string body_too_large_text = "request body too large";
  // Serve HTTPS with this context; none serves plain HTTP. The handshake counts against
  // `header_timeout`.
  std::shared_ptr<TlsContext> tls;
};

class Server {
 public:
  Server(Listener listener, std::shared_ptr<const Router> router, ServerOptions options = {});
  ~Server();  // stop() and join
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts on the calling thread until stop().
  void run();
  // Accepts on a thread of the server's own; returns at once.
  void start();
  // Stops accepting and serving; safe from any thread, more than once.
  void stop();

  const std::string& local_address() const { return local_address_; }

 private:
  void accept_next();

  std::shared_ptr<detail::ServerCore> core_;
  std::unique_ptr<Listener::Impl> listener_;
  std::vector<std::unique_ptr<detail::IoWorker>> workers_;
  std::string local_address_;
  size_t next_worker_ = 0;
  std::jthread accept_thread_;
};

}  // namespace http::server
