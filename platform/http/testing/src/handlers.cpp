#include "http/testing/handlers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace http::testing {
namespace {

constexpr uint8_t kHandshakeRecord = 22;
constexpr uint8_t kServerKeyExchange = 12;

bool send_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

void SocksLog::add(SocksTarget target) {
  std::lock_guard lock(mutex_);
  targets_.push_back(std::move(target));
}

std::vector<SocksTarget> SocksLog::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

Handler socks5_handler(std::shared_ptr<SocksLog> log, Handler inner) {
  return [log = std::move(log), inner = std::move(inner)](Connection& connection) {
    uint8_t greeting[2];
    if (!connection.read_exact(greeting, 2) || greeting[0] != 5) return;
    uint8_t methods[255];
    if (!connection.read_exact(methods, greeting[1])) return;
    if (!connection.write(std::string_view("\x05\x00", 2))) return;

    uint8_t request[4];
    if (!connection.read_exact(request, 4) || request[0] != 5 || request[1] != 1) return;
    SocksTarget target;
    target.address_type = request[3];
    if (target.address_type == 3) {
      uint8_t size = 0;
      if (!connection.read_exact(&size, 1)) return;
      target.host.resize(size);
      if (!connection.read_exact(target.host.data(), size)) return;
    } else {
      int family = target.address_type == 1 ? AF_INET : AF_INET6;
      uint8_t address[16];
      if (target.address_type != 1 && target.address_type != 4) return;
      if (!connection.read_exact(address, family == AF_INET ? 4 : 16)) return;
      char text[INET6_ADDRSTRLEN] = {};
      inet_ntop(family, address, text, sizeof text);
      target.host = text;
    }
    uint8_t port[2];
    if (!connection.read_exact(port, 2)) return;
    target.port = uint16_t(port[0] << 8 | port[1]);
    log->add(target);
    if (!connection.write(std::string_view("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10))) return;
    inner(connection);
  };
}

namespace {

// Relays bytes between the connection and 127.0.0.1:<upstream_port> until either side closes
// or 3 s pass; `from_server` forwards what the upstream sent, false to stop.
void pump(Connection& connection, uint16_t upstream_port,
          const std::function<bool(int upstream, base::Bytes& pending)>& from_server) {
  int upstream = connect_loopback(upstream_port);
  if (upstream < 0) return;
  base::Bytes pending;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  uint8_t buffer[16384];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{connection.fd(), POLLIN, 0}, {upstream, POLLIN, 0}};
    if (::poll(fds, 2, 100) <= 0) continue;
    if (fds[0].revents) {
      ssize_t n = ::recv(connection.fd(), buffer, sizeof buffer, 0);
      if (n <= 0 || !send_all(upstream, buffer, size_t(n))) break;
    }
    if (fds[1].revents) {
      ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.insert(pending.end(), buffer, buffer + n);
      if (!from_server(connection.fd(), pending)) break;
    }
  }
  ::close(upstream);
}

}  // namespace

Handler relay_to(uint16_t upstream_port) {
  return [upstream_port](Connection& connection) {
    pump(connection, upstream_port, [](int client, base::Bytes& pending) {
      bool sent = send_all(client, pending.data(), pending.size());
      pending.clear();
      return sent;
    });
  };
}

Handler forge_server_signature(uint16_t upstream_port) {
  return [upstream_port](Connection& connection) {
    bool forged = false;
    pump(connection, upstream_port, [&forged](int client, base::Bytes& from_server) {
      // Forward whole records only, so the one to forge can be changed before it leaves.
      while (from_server.size() >= 5) {
        size_t size = 5 + (size_t(from_server[3]) << 8 | from_server[4]);
        if (from_server.size() < size) break;
        if (!forged && from_server[0] == kHandshakeRecord && size > 5 &&
            from_server[5] == kServerKeyExchange) {
          from_server[size - 1] ^= 0x01;
          forged = true;
        }
        if (!send_all(client, from_server.data(), size)) return false;
        from_server.erase(from_server.begin(), from_server.begin() + long(size));
      }
      return true;
    });
  };
}

}  // namespace http::testing
