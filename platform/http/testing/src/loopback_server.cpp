#include "http/testing/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace http::testing {
namespace {

constexpr size_t kMaxRequest = 8 << 20;

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The leading line break in the pattern ties the match to the start of a header line, and the
// pattern's 17 characters are skipped to reach the number. "Content-Length: 5" gives 5, since
// strtoull passes over the space; a head without the header gives 0.
size_t content_length(std::string_view head) {
  std::string text = lower(head);
  auto at = text.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return size_t(std::strtoull(text.c_str() + at + 17, nullptr, 10));
}

}  // namespace

// The end of the stream, a receive time-out and an error all come back as 0, so callers cannot
// tell them apart.
size_t Connection::read_some(void* out, size_t size) {
  if (ssl_) {
    int n = SSL_read(ssl_, out, int(size));
    return n > 0 ? size_t(n) : 0;
  }
  ssize_t n = ::recv(fd_, out, size, 0);
  return n > 0 ? size_t(n) : 0;
}

bool Connection::wait_for_hang_up(std::chrono::milliseconds limit) {
  // The deadline is fixed once, so a client that keeps sending bytes cannot extend the wait, and a
  // poll broken off by a signal resumes with the time that is left.
  const auto until = std::chrono::steady_clock::now() + limit;
  char byte;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd_, POLLIN, 0};
    int ready = ::poll(&waiting, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // Readable: what the client sent after its request is passed over; the end is its hang-up.
    if (read_some(&byte, 1) == 0) return true;
  }
}

bool Connection::read_exact(void* out, size_t size) {
  auto* at = static_cast<char*>(out);
  while (size > 0) {
    size_t n = read_some(at, size);
    if (n == 0) return false;
    at += n;
    size -= n;
  }
  return true;
}

// An empty string means that the client left, timed out or announced too large a body; handlers
// that serve several requests loop until they see it. The head is read byte by byte so that
// nothing of a following request is taken from the connection.
std::string Connection::read_request() {
  std::string text;
  char c;
  while (text.size() < kMaxRequest && !text.ends_with("\r\n\r\n")) {
    if (!read_exact(&c, 1)) return {};
    text += c;
  }
  size_t body = content_length(text);
  // Checked before the allocation below, so a huge announced length costs no memory.
  if (body > kMaxRequest) return {};
  std::string rest(body, '\0');
  if (body > 0 && !read_exact(rest.data(), body)) return {};
  return text + rest;
}

bool Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    int n = ssl_ ? SSL_write(ssl_, bytes.data(), int(bytes.size()))
                 : int(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

// A linger time of zero makes the later close in run() send a reset instead of an orderly end.
// Nothing is reset until the handler has returned.
void Connection::reset() {
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::shutdown(fd_, SHUT_RD);
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listen();
  thread_ = std::thread([this] { run(); });
}

LoopbackServer::LoopbackServer(Handler handler, TlsIdentity identity)
    : handler_(std::move(handler)), identity_(std::move(identity)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // The certificate goes in before the key, which lets OpenSSL refuse a key that does not belong
  // to it. A max_version of 0 leaves the library's limit in place.
  if (!ctx || SSL_CTX_use_certificate(ctx, identity_->certificate.cert()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, identity_->certificate.key()) != 1 ||
      (identity_->max_version && SSL_CTX_set_max_proto_version(ctx, identity_->max_version) != 1))
    base::fatal("loopback server: TLS context");
  tls_ = ctx;
  // The thread starts last because it reads tls_ and listen_fd_ without a lock.
  listen();
  thread_ = std::thread([this] { run(); });
}

void LoopbackServer::listen() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so bind picks a free one, and getsockname writes the chosen number back into
  // the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    base::fatal("loopback server: cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  // Joined before the socket is closed and the context freed, as the thread uses both.
  thread_.join();
  ::close(listen_fd_);
  SSL_CTX_free(tls_);
}

std::string LoopbackServer::base() const {
  return std::string(identity_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void LoopbackServer::run() {
  // A TLS write to a client that has hung up raises SIGPIPE in the writing thread; blocked here,
  // the write fails with EPIPE instead of ending the test process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  while (!stopping_) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The wait is cut to 20 ms so that stopping_ is seen soon even when no client comes.
    if (::poll(&waiting, 1, 20) <= 0) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    // Counted before the TLS handshake, so accepted_ includes clients whose handshake fails.
    ++accepted_;
    // Bounds each blocking read and write to two seconds, so that a silent client cannot hold the
    // one thread for good.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    serve(fd);
    ::close(fd);
  }
}

void LoopbackServer::serve(int fd) {
  if (!tls_) {
    Connection connection(fd, nullptr);
    handler_(connection);
    return;
  }
  SSL* ssl = SSL_new(tls_);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    ++handshakes_;
    Connection connection(fd, ssl);
    handler_(connection);
    // Sends the TLS closing alert, by which the client can tell a finished answer from a cut one.
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
}

// extra_headers must be whole lines, each with its own "\r\n", because they are pasted in before
// the empty line that ends the head.
std::string http_response(int status, std::string_view body, std::string_view extra_headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) +
                    " X\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n";
  out += extra_headers;
  out += "\r\n";
  out += body;
  return out;
}

// The handler answers one request and returns, which closes the connection; this matches the
// "Connection: close" of http_response.
Handler respond_with(std::string bytes) {
  return [bytes = std::move(bytes)](Connection& connection) {
    if (!connection.read_request().empty()) connection.write(bytes);
  };
}

}  // namespace http::testing
