/*
 * Starts real servers on loopback ports and talks to them over TLS with TlsProbe, or over plain
 * TCP to see how a failed or missing handshake ends. Certificates and keys are made afresh in each
 * test and go into a TlsContext as PEM or DER. TlsServer then puts that context into the server
 * options, binds and starts. The helpers at the top supply key encodings for from_der and for the
 * refusal of encrypted keys.
 */
#include "http/server/tls.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "http/server/server.h"
#include "http/testing/certificates.h"
#include "http/testing/tls_probe.h"

namespace http::server {
namespace {

using http::testing::TestCertificate;
using http::testing::TlsProbe;

// Gives the key as unencrypted PKCS#8 DER, the form in which the ALPN test passes it to
// TlsContext::from_der.
base::Bytes pkcs8_der(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  unsigned char* buffer = nullptr;
  // With a null buffer OpenSSL allocates the output itself and leaves the pointer at its start;
  // that memory is released with OPENSSL_free once copied.
  int size = i2d_PKCS8_PRIV_KEY_INFO(info, &buffer);
  base::Bytes out(buffer, buffer + size);
  OPENSSL_free(buffer);
  PKCS8_PRIV_KEY_INFO_free(info);
  return out;
}

std::string encrypted_key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  char passphrase[] = "secret";
  // The length leaves out the terminating null, which would otherwise become part of the
  // passphrase.
  PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_128_cbc(), passphrase, int(sizeof passphrase - 1),
                                nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // The data still belongs to the BIO, so it is copied before BIO_free.
  std::string out(data, size_t(size));
  BIO_free(bio);
  return out;
}

std::shared_ptr<const Router> hello_router() {
  auto router = std::make_shared<Router>();
  router->route("GET", "/hello",
                immediate([](const Request&) { return Response::text(200, "hello"); }));
  return router;
}

// A running HTTPS server for the length of a scope. It sets io_threads and tls itself, over
// whatever the caller's options hold; the other options pass through.
struct TlsServer {
  explicit TlsServer(std::shared_ptr<TlsContext> tls, ServerOptions options = {}) {
    options.io_threads = 2;
    options.tls = std::move(tls);
    // Port 0 lets the system choose a free port, so tests do not collide. The options must be
    // complete by now, as the server is built from them here.
    server.emplace(Listener::bind("127.0.0.1:0").value(), hello_router(), options);
    port = uint16_t(std::stoi(server->local_address().substr(10)));
    server->start();
  }
  std::optional<Server> server;
  uint16_t port = 0;
};

TEST(HttpServerTls, ServesHttpsWithTheChainItWasGiven) {
  auto authority = TestCertificate::make({.authority = true});
  auto leaf = TestCertificate::make({}, &authority);
  // The leaf comes first and its issuer after it; the probe must receive both, in that order.
  auto tls = TlsContext::from_pem(leaf.pem() + authority.pem(), leaf.key_pem(), {"http/1.1"});
  ASSERT_TRUE(tls) << tls.error().message;
  TlsServer running(*tls);

  auto probe = TlsProbe::connect(running.port, {"h2", "http/1.1"});
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->leaf_der(), leaf.der());
  auto chain = probe->chain_der();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[1], authority.der());
  EXPECT_EQ(probe->alpn(), "http/1.1");
  std::string answer =
      probe->exchange("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // rfind from position 0 can match only at the start, so this checks the status line as a prefix.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nhello")) << answer;
}

TEST(HttpServerTls, AlpnChoosesOnlyWhatTheServerOffers) {
  auto leaf = TestCertificate::make({});
  struct Case {
    const char* what;
    std::vector<std::string> server;
    std::vector<std::string> client;
    std::string chosen;
  };
  // An empty result means that no protocol was agreed. The handshake must succeed even so, since
  // the probe has to connect in every case, including the one without overlap.
  const Case cases[] = {
      {"no offer", {}, {"h2", "http/1.1"}, ""},
      {"http/1.1", {"http/1.1"}, {"h2", "http/1.1"}, "http/1.1"},
      {"no overlap", {"http/1.1"}, {"h2"}, ""},
      {"client offers none", {"http/1.1"}, {}, ""},
  };
  for (const auto& c : cases) {
    auto tls = TlsContext::from_der(leaf.der(), pkcs8_der(leaf.key()), c.server);
    ASSERT_TRUE(tls) << c.what;
    TlsServer running(*tls);
    auto probe = TlsProbe::connect(running.port, c.client);
    ASSERT_TRUE(probe) << c.what;
    EXPECT_EQ(probe->alpn(), c.chosen) << c.what;
  }
}

TEST(HttpServerTls, RefusesKeysThatDoNotFitAndBrokenPem) {
  auto leaf = TestCertificate::make({});
  auto other = TestCertificate::make({});
  // Both inputs are well formed here; the refusal is for a key that does not belong to the
  // certificate.
  EXPECT_FALSE(TlsContext::from_pem(leaf.pem(), other.key_pem(), {}));
  EXPECT_FALSE(TlsContext::from_pem("not pem", leaf.key_pem(), {}));
  EXPECT_FALSE(TlsContext::from_pem(leaf.pem(), "not pem", {}));
  // An encrypted key is refused at once; no passphrase is asked for.
  EXPECT_FALSE(TlsContext::from_pem(leaf.pem(), encrypted_key_pem(leaf.key()), {}));
  EXPECT_FALSE(TlsContext::from_der(base::as_bytes("not der"), base::as_bytes("x"), {}));
}

// Sends `bytes` over plain TCP and reads until the server closes; true when it did close (not
// a read time-out) without ever answering "hello".
bool closed_without_answer(uint16_t port, std::string_view bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // From here on, closed means that every step so far has worked; a failed connect or a short send
  // skips the reading and returns false.
  bool closed = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (closed && !bytes.empty()) {
    closed = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  char buffer[512];
  ssize_t n = 0;
  std::string answer;
  while (closed && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, size_t(n));
  // A reset counts as a close, because a server that closes with unread input may cause one. A
  // read that times out after 5 seconds leaves n at -1 with another errno and gives false. errno
  // is read before ::close can change it.
  closed = closed && (n == 0 || errno == ECONNRESET) && answer.find("hello") == std::string::npos;
  ::close(fd);
  return closed;
}

TEST(HttpServerTls, PlainClientIsDroppedAndTheServerGoesOn) {
  auto leaf = TestCertificate::make({});
  TlsServer running(TlsContext::from_pem(leaf.pem(), leaf.key_pem(), {}).value());
  // A plain request is no ClientHello: the handshake fails and the connection is closed.
  EXPECT_TRUE(closed_without_answer(running.port, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
  // A proper TLS client afterwards shows that the failed handshake cost only its own connection.
  auto probe = TlsProbe::connect(running.port);
  ASSERT_TRUE(probe);
  EXPECT_NE(
      probe->exchange("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").find("hello"),
      std::string::npos);
}

TEST(HttpServerTls, SilentClientIsClosedAtTheHeaderTimeout) {
  auto leaf = TestCertificate::make({});
  ServerOptions options;
  // No TLS byte is ever sent, so this limit has to cover the handshake and not just the request
  // head.
  options.header_timeout = std::chrono::milliseconds(200);
  TlsServer running(TlsContext::from_pem(leaf.pem(), leaf.key_pem(), {}).value(), options);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(closed_without_answer(running.port, ""));
  // The bound lies well above the 200 ms limit, to allow for a slow machine, and below the
  // client's own 5 second read time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace http::server
