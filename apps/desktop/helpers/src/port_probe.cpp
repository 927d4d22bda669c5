/*
 * Tests whether a TCP port accepts a connection in time, using a non-blocking connect and a poll;
 * no data is sent.
 */
#include "app_lib/helpers/port_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace app_lib {
namespace {

// Closes the socket when the probe ends.
struct Socket {
  int fd;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool connects_within(const sockaddr* address, socklen_t length,
                     std::chrono::milliseconds timeout) {
  Socket socket{::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (socket.fd < 0) return false;
  if (::connect(socket.fd, address, length) == 0) return true;
  // EINPROGRESS is the normal reply while a non-blocking connect is under way; other errors settle
  // the probe at once.
  if (errno != EINPROGRESS) return false;

  pollfd waiting{socket.fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  // A failed connect also makes the socket ready, so SO_ERROR decides: 0 means connected,
  // ECONNREFUSED that nothing listens.
  int error = 0;
  socklen_t error_length = sizeof error;
  if (::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0) return false;
  return error == 0;
}

bool tcp_port_answers(std::string_view host, uint16_t port, std::chrono::milliseconds timeout) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  std::string host_text(host);
  // Only dotted IPv4 text parses; "localhost" is not resolved and counts as no answer.
  if (::inet_pton(AF_INET, host_text.c_str(), &address.sin_addr) != 1) return false;
  return connects_within(reinterpret_cast<const sockaddr*>(&address), sizeof address, timeout);
}

}  // namespace app_lib
