// TlsContext: the server side of TLS for a Server: one certificate chain, its private key, the
// ALPN protocols offered, TLS 1.2 and 1.3 only, no client certificates. Built once before
// serving; afterwards only read, by every connection's handshake on any I/O thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace http::server {

struct TlsError {
  std::string message;  // the TLS library's reason
};

class TlsContext {
 public:
  // PEM texts: the chain (its first certificate is presented, the rest sent along) and the
  // private key, which must belong to that certificate.
  static base::Result<std::shared_ptr<TlsContext>, TlsError> from_pem(
      std::string_view chain_pem, std::string_view key_pem, std::vector<std::string> alpn);
  // One DER certificate and its PKCS#8 DER private key.
  static base::Result<std::shared_ptr<TlsContext>, TlsError> from_der(
      base::ByteView certificate_der, base::ByteView key_pkcs8, std::vector<std::string> alpn);

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  struct Impl;

 private:
  friend class Server;
  Impl& impl() { return *impl_; }
  explicit TlsContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace http::server
