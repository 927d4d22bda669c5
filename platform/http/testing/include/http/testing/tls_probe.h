// A blocking TLS client for tests of TLS servers on 127.0.0.1: one connection, no certificate
// checks, the ALPN protocols to offer, and what the server presented. Every socket wait is
// bounded by a time-out. Single-threaded use.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace http::testing {

class TlsProbe {
 public:
  // Nothing when the connection or the handshake fails.
  static std::optional<TlsProbe> connect(uint16_t port, const std::vector<std::string>& alpn = {});

  TlsProbe(TlsProbe&&) noexcept;
  TlsProbe& operator=(TlsProbe&&) noexcept;
  ~TlsProbe();

  // The DER of the leaf certificate the server presented.
  base::Bytes leaf_der() const;
  // The DER of every certificate the server sent, leaf first.
  std::vector<base::Bytes> chain_der() const;
  // The protocol the server chose by ALPN; empty when it chose none.
  std::string alpn() const;

  // Writes `request` and reads until the server closes the connection; empty on failure.
  std::string exchange(std::string_view request);

 private:
  TlsProbe(int fd, SSL_CTX* ctx, SSL* ssl) : fd_(fd), ctx_(ctx), ssl_(ssl) {}
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace http::testing
