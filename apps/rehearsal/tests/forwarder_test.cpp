/*
 * Drives a Forwarder over real loopback sockets, with Echo as the upstream behind it. Helpers
 * connect, send and wait for an answer, and telling silence from a closed connection is what lets
 * the tests see a cut. The cases cover plain forwarding, a cut and its restoring, a dead upstream,
 * use as a SOCKS5 proxy, and addresses that are refused.
 */
#include "rehearsal/forwarder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

namespace rehearsal {
namespace {

using namespace std::chrono_literals;

// Takes a numeric IPv4 address and port, with no name lookup. The caller closes the descriptor.
int connect_to(const std::string& address) {
  const size_t colon = address.rfind(':');
  sockaddr_in to{};
  to.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr);
  to.sin_port = htons(uint16_t(std::stoi(address.substr(colon + 1))));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // EXPECT, not ASSERT, because a fatal assertion can only be used in a function returning void.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << address;
  return fd;
}

// What arrives on `fd` within `limit`: the bytes, "" once closed, nothing when silent.
std::optional<std::string> answer(int fd, std::chrono::milliseconds limit = 2000ms) {
  pollfd waiting{fd, POLLIN, 0};
  if (::poll(&waiting, 1, int(limit.count())) <= 0) return std::nullopt;
  char buffer[256];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  // A reset connection makes recv fail and also reads as closed, so tests need not care which way
  // the peer ended it.
  return n <= 0 ? std::string() : std::string(buffer, size_t(n));
}

void say(int fd, const std::string& text) {
  // MSG_NOSIGNAL turns a write to a closed peer into a failed check instead of a SIGPIPE that
  // would end the test program.
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
}

// An upstream on 127.0.1.200 that answers each read with "echo:" and what it read.
class Echo {
 public:
  Echo() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one and getsockname() below finds out which.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.1.200", &at.sin_addr);
    socklen_t size = sizeof at;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    address_ = "127.0.1.200:" + std::to_string(ntohs(at.sin_port));
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd waiting{fd_, POLLIN, 0};
        // The short poll lets the loop notice a stop request within about 50 ms; a blocking
        // accept() would hold up the destructor.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int client = ::accept(fd_, nullptr, nullptr);
        // Each connection gets its own thread, so one that is idle does not block the others.
        served_.emplace_back([client](std::stop_token own) {
          char buffer[256];
          while (!own.stop_requested()) {
            pollfd in{client, POLLIN, 0};
            if (::poll(&in, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            const std::string out = "echo:" + std::string(buffer, size_t(n));
            ::send(client, out.data(), out.size(), MSG_NOSIGNAL);
          }
          ::close(client);
        });
      }
    });
  }
  ~Echo() {
    thread_.request_stop();
    // The order matters: the accepting thread must have ended before served_ is cleared, as it
    // adds to it. Clearing then stops and joins the connection threads, and the listening socket
    // closes last.
    thread_.join();
    served_.clear();
    ::close(fd_);
  }
  const std::string& address() const { return address_; }

 private:
  int fd_ = -1;
  std::string address_;
  std::vector<std::jthread> served_;  // touched by the accepting thread only
  std::jthread thread_;
};

TEST(Forwarder, CarriesBytesBothWays) {
  Echo echo;
  auto forwarder = Forwarder::listen("127.0.1.201:0", echo.address()).value();
  // Only the host part is compared, since port 0 asks for any free port.
  EXPECT_TRUE(forwarder->address().starts_with("127.0.1.201:"));
  const int fd = connect_to(forwarder->address());
  say(fd, "ping");
  EXPECT_EQ(answer(fd), "echo:ping");
  say(fd, "again");
  EXPECT_EQ(answer(fd), "echo:again");
  ::close(fd);
}

TEST(Forwarder, CutOffItDropsTrafficUntilRestoredThenClosesWhatItHeld) {
  Echo echo;
  auto forwarder = Forwarder::listen("127.0.1.201:0", echo.address()).value();
  const int open = connect_to(forwarder->address());
  say(open, "before");
  ASSERT_EQ(answer(open), "echo:before");

  forwarder->cut(true);
  std::this_thread::sleep_for(300ms);                   // the connection's thread has seen the cut
  const int during = connect_to(forwarder->address());  // the kernel still takes connections
  say(open, "lost");
  say(during, "lost too");
  // Both halves of the silence count: an empty string here would mean that the cut had closed the
  // connection.
  EXPECT_EQ(answer(open, 500ms), std::nullopt) << "nothing answers, nothing closes";
  EXPECT_EQ(answer(during, 500ms), std::nullopt);

  forwarder->cut(false);
  // The bytes sent during the cut are not delivered late: the first thing either connection sees
  // is its end.
  EXPECT_EQ(answer(open), "") << "closed once restored";
  EXPECT_EQ(answer(during), "");
  const int after = connect_to(forwarder->address());
  say(after, "back");
  EXPECT_EQ(answer(after), "echo:back");
  for (int fd : {open, during, after}) ::close(fd);
}

TEST(Forwarder, ClosesTheConnectionWhenNothingListensBehindIt) {
  std::string gone;
  {
    Echo echo;
    // Once Echo is gone its port has no listener, which leaves a well-formed address that refuses
    // connections.
    gone = echo.address();
  }
  auto forwarder = Forwarder::listen("127.0.1.201:0", gone).value();
  // This connect succeeds because the forwarder itself is listening; the missing upstream shows
  // only in the close that follows.
  const int fd = connect_to(forwarder->address());
  say(fd, "anyone?");
  EXPECT_EQ(answer(fd), "");
  ::close(fd);
}

// The SOCKS5 CONNECT of a socks5h client for `host`:`port` (a name) and the proxy's replies.
std::optional<std::string> connect_through(int fd, const std::string& host, uint16_t port) {
  // The explicit lengths here and below keep the zero bytes, at which a plain C string would end.
  say(fd, std::string("\x05\x01\x00", 3));
  if (answer(fd) != std::string("\x05\x00", 2)) return std::nullopt;
  std::string request("\x05\x01\x00\x03", 4);
  // The length of the name travels in one byte, so a host may have at most 255 characters.
  request += char(host.size());
  request += host;
  // High byte first, as the protocol wants: port 80 goes out as 0 and then 80.
  request += char(port >> 8);
  request += char(port & 0xff);
  say(fd, request);
  return answer(fd);
}

TEST(Forwarder, AsSocks5ProxyReachesTheAddressEachConnectionNames) {
  Echo first, second;
  auto proxy = Forwarder::socks5("127.0.1.202:0").value();
  const std::string reached("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  // Two upstreams behind one proxy show that the target is taken from each request and not kept
  // from the connection before.
  for (const Echo* echo : {&first, &second}) {
    const std::string& target = echo->address();
    const int fd = connect_to(proxy->address());
    ASSERT_EQ(connect_through(fd, target.substr(0, target.rfind(':')),
                              uint16_t(std::stoi(target.substr(target.rfind(':') + 1)))),
              reached);
    say(fd, "hop");
    EXPECT_EQ(answer(fd), "echo:hop") << target;
    ::close(fd);
  }

  // A name that is no address, or another greeting, gets the connection closed.
  const int named = connect_to(proxy->address());
  // The success reply comes even for a name the proxy cannot use, so a client learns of the
  // failure only from the close after it.
  ASSERT_EQ(connect_through(named, "relay.example", 80), reached);
  EXPECT_EQ(answer(named), "");
  const int other = connect_to(proxy->address());
  // An HTTP request does not begin with the SOCKS version byte, so it fails at the greeting.
  say(other, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer(other), "");
  for (int fd : {named, other}) ::close(fd);
}

TEST(Forwarder, RefusesAddressesItCannotUse) {
  // In turn: a name where a numeric address is needed, an upstream without a port, and a port
  // above 65535.
  for (const auto& [listen, upstream] :
       {std::pair{"localhost:0", "127.0.0.1:1"}, std::pair{"127.0.0.1:0", "127.0.0.1"},
        std::pair{"127.0.0.1:70000", "127.0.0.1:1"}}) {
    EXPECT_FALSE(Forwarder::listen(listen, upstream).has_value()) << listen << " " << upstream;
  }
  EXPECT_FALSE(Forwarder::socks5("localhost:0").has_value());
}

}  // namespace
}  // namespace rehearsal
