// Listener: a TCP socket bound and listening on a "host:port" text, before any serving starts,
// so that a refusal to bind can be reported at start-up. Owned by one thread until it is
// handed to a Server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace http::server {

struct BindError {
  enum class Kind {
    Bind,          // no resolved address could be bound (or the text resolved to none)
    LocalAddress,  // bound, but the local address could not be read
  };
  Kind kind = Kind::Bind;
  std::string message;  // the system's error text
};

class Listener {
 public:
  // Resolves `host_port` (host names through the system resolver, IPv6 literals in brackets)
  // and keeps the first resolved address that binds and listens; port 0 lets the system choose.
  static base::Result<Listener, BindError> bind(std::string_view host_port);

  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  // The bound address, e.g. "127.0.0.1:40123", with the port the system chose.
  const std::string& local_address() const;
  uint16_t port() const;

 private:
  friend class Server;
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace http::server
