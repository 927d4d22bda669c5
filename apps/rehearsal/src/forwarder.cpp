#include "rehearsal/forwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "http/testing/handlers.h"

namespace rehearsal {
namespace {

constexpr int kPollMillis = 100;

std::optional<sockaddr_in> parse_address(const std::string& text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1)
    return std::nullopt;
  char* end = nullptr;
  const unsigned long port = std::strtoul(text.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || port > 65535) return std::nullopt;
  address.sin_port = htons(uint16_t(port));
  return address;
}

std::string text_of(const sockaddr_in& address) {
  char host[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

// Reads what is waiting on `fd` and throws it away; false once the peer has closed.
bool discard(int fd) {
  char buffer[16384];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

// Passes what is waiting on `from` to `to`; false once either end is done.
bool pass(int from, int to) {
  char buffer[16384];
  const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  for (ssize_t sent = 0; sent < n;) {
    const ssize_t m = ::send(to, buffer + sent, size_t(n - sent), MSG_NOSIGNAL);
    if (m <= 0) return false;
    sent += m;
  }
  return true;
}

// How long a proxy client may take over its SOCKS5 greeting and request.
constexpr timeval kGreetingWait{10, 0};

// The target of the SOCKS5 CONNECT that `client` sends, once it has been answered as reached;
// nothing for another greeting or a target that is no IPv4 address. A target that turns out
// unreachable closes the connection, as a relay that is down does.
std::optional<std::string> socks5_target(int client) {
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &kGreetingWait, sizeof kGreetingWait);
  auto log = std::make_shared<http::testing::SocksLog>();
  http::testing::Connection connection(client, nullptr);
  http::testing::socks5_handler(log, [](http::testing::Connection&) {})(connection);
  const timeval no_limit{0, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &no_limit, sizeof no_limit);
  const auto targets = log->targets();
  if (targets.size() != 1) return std::nullopt;
  const std::string target = targets[0].host + ":" + std::to_string(targets[0].port);
  if (!parse_address(target)) return std::nullopt;
  return target;
}

base::Result<int, std::string> listen_on(const std::string& address, sockaddr_in& bind_to) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t size = sizeof bind_to;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&bind_to), sizeof bind_to) != 0 ||
      ::listen(fd, 512) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bind_to), &size) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return base::fail("cannot listen on " + address + ": " + why);
  }
  return fd;
}

}  // namespace

base::Result<std::unique_ptr<Forwarder>, std::string> Forwarder::listen(
    const std::string& address, const std::string& upstream) {
  auto bind_to = parse_address(address);
  if (!bind_to || !parse_address(upstream))
    return base::fail("not an IPv4 address and port: " + address + " or " + upstream);
  const int fd = TRY(listen_on(address, *bind_to));
  return std::unique_ptr<Forwarder>(new Forwarder(fd, text_of(*bind_to), upstream));
}

base::Result<std::unique_ptr<Forwarder>, std::string> Forwarder::socks5(
    const std::string& address) {
  auto bind_to = parse_address(address);
  if (!bind_to) return base::fail("not an IPv4 address and port: " + address);
  const int fd = TRY(listen_on(address, *bind_to));
  return std::unique_ptr<Forwarder>(new Forwarder(fd, text_of(*bind_to), ""));
}

Forwarder::Forwarder(int listener, std::string address, std::string upstream)
    : listener_(listener), address_(std::move(address)), upstream_(std::move(upstream)) {
  acceptor_ = std::jthread([this](std::stop_token stop) { accept_loop(stop); });
}

Forwarder::~Forwarder() {
  acceptor_.request_stop();
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard lock(mutex_);
  connections_.clear();  // each thread is stopped and joined
  ::close(listener_);
}

void Forwarder::accept_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, kPollMillis) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.remove_if([](const Connection& c) { return c.done.load(); });
    Connection& connection = connections_.emplace_back();
    connection.thread = std::jthread([this, client, &connection](std::stop_token own) {
      carry(client, own);
      ::close(client);
      connection.done = true;
    });
  }
}

void Forwarder::carry(int client, const std::stop_token& stop) {
  // Traffic that came while cut off is dropped, and its connection closed once restored.
  auto held = [&] {
    while (cut_ && !stop.stop_requested()) {
      pollfd waiting{client, POLLIN, 0};
      if (::poll(&waiting, 1, kPollMillis) > 0 && !discard(client)) return;
    }
  };
  if (offline_) return;
  if (cut_) return held();
  std::optional<std::string> upstream = upstream_;
  if (upstream->empty()) upstream = socks5_target(client);
  if (!upstream) return;
  const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (up < 0) return;
  const sockaddr_in to = *parse_address(*upstream);
  if (::connect(up, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(up);  // the relay is down: the client sees its connection close
    return;
  }
  pollfd ends[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
  bool open = true;
  while (open && !stop.stop_requested() && !offline_) {
    if (cut_) {
      held();
      break;
    }
    if (::poll(ends, 2, kPollMillis) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i)
      if (ends[i].revents != 0) open = pass(ends[i].fd, ends[1 - i].fd);
  }
  ::close(up);
}

}  // namespace rehearsal
