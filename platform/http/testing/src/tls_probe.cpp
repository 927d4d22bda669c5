#include "http/testing/tls_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <utility>

namespace http::testing {

namespace {

base::Bytes der_of(X509* cert) {
  // With a null pointer passed in, i2d_X509 allocates the buffer itself, which is why it is
  // released with OPENSSL_free.
  unsigned char* buffer = nullptr;
  int size = i2d_X509(cert, &buffer);
  if (size <= 0) return {};
  base::Bytes out(buffer, buffer + size);
  OPENSSL_free(buffer);
  return out;
}

}  // namespace

std::optional<TlsProbe> TlsProbe::connect(uint16_t port, const std::vector<std::string>& alpn) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
  // The probe takes ownership before the first check, so the early returns below release whatever
  // was created.
  TlsProbe probe(fd, ctx, ssl);
  if (!ssl || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::nullopt;
  }
  std::string wire;
  for (const auto& protocol : alpn) {
    // ALPN names travel with a length byte in front: "h2" and "http/1.1" become 2, "h2", 8,
    // "http/1.1", 12 bytes in all. A name must fit that byte, so 255 characters at most.
    wire.push_back(char(protocol.size()));
    wire += protocol;
  }
  // Unlike most OpenSSL setters, this one returns 0 on success.
  if (!wire.empty() && SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                                           unsigned(wire.size())) != 0) {
    return std::nullopt;
  }
  SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) return std::nullopt;
  return probe;
}

TlsProbe::TlsProbe(TlsProbe&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      ctx_(std::exchange(other.ctx_, nullptr)),
      ssl_(std::exchange(other.ssl_, nullptr)) {}

// The swap leaves the old resources in other, whose destructor releases them.
TlsProbe& TlsProbe::operator=(TlsProbe&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(ctx_, other.ctx_);
  std::swap(ssl_, other.ssl_);
  return *this;
}

TlsProbe::~TlsProbe() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  // SSL_set_fd does not give the session ownership of the socket, so it is closed here, after the
  // session is gone.
  if (fd_ >= 0) ::close(fd_);
}

base::Bytes TlsProbe::leaf_der() const {
  X509* leaf = SSL_get1_peer_certificate(ssl_);
  if (!leaf) return {};
  base::Bytes out = der_of(leaf);
  // The get1 call above took a reference of its own, which must be given back.
  X509_free(leaf);
  return out;
}

std::vector<base::Bytes> TlsProbe::chain_der() const {
  std::vector<base::Bytes> out;
  // The stack belongs to the session and must not be freed; on the client side it includes the
  // leaf.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_);
  for (int i = 0; chain && i < sk_X509_num(chain); ++i)
    out.push_back(der_of(sk_X509_value(chain, i)));
  return out;
}

std::string TlsProbe::alpn() const {
  const unsigned char* chosen = nullptr;
  unsigned length = 0;
  SSL_get0_alpn_selected(ssl_, &chosen, &length);
  return chosen ? std::string(reinterpret_cast<const char*>(chosen), length) : std::string();
}

std::string TlsProbe::exchange(std::string_view request) {
  while (!request.empty()) {
    int n = SSL_write(ssl_, request.data(), int(request.size()));
    if (n <= 0) return {};
    request.remove_prefix(size_t(n));
  }
  std::string answer;
  char buffer[4096];
  // Reading goes on until the server closes, five seconds pass without data or 8 MiB have arrived,
  // so the request should ask for the connection to be closed.
  while (answer.size() < (8u << 20)) {
    int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, size_t(n));
  }
  return answer;
}

}  // namespace http::testing
