// A stand-in for the onion proxy `tavrin-arti-proxy`, for tests that cannot reach the Tor
// network: it prints lines of noise (among them port lines that do not count), then
// "ARTI_SOCKS_PORT= <port>", and goes on printing noise while it serves SOCKS5 (no
// authentication, CONNECT only) on 127.0.0.1:<port>, forwarding to loopback addresses only.
// Each accepted CONNECT is appended as "CONNECT <host>:<port>" to the file ARTI_STAND_IN_LOG
// names. ARTI_STAND_IN_MODE "silent" never reports a port, "quit" ends before reporting one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Clients are served on separate threads; this keeps their log lines from mixing.
std::mutex log_mutex;

// Loops because a stream read may return fewer bytes than asked for. End of stream and an error
// both give false; a size of 0 succeeds without reading.
bool read_exact(int fd, void* data, size_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    ssize_t got = ::read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= size_t(got);
  }
  return true;
}

bool write_all(int fd, const void* data, size_t size) {
  auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would end the
    // whole process and every other connection with it.
    ssize_t put = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (put <= 0) return false;
    bytes += put;
    size -= size_t(put);
  }
  return true;
}

// Blocks without a timeout until either side ends or fails, which stops both directions. The
// caller closes the descriptors.
void pump(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16384];
  while (::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors are read too: the read then yields leftover bytes or the result that
      // ends the loop, where skipping them would spin.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0 || !write_all(fds[1 - i].fd, buffer, size_t(got))) return;
    }
  }
}

// One SOCKS5 client: the greeting, one CONNECT to a loopback target, then the bytes both ways.
void serve(int client) {
  uint8_t head[2];
  uint8_t methods[255];
  // head[1] is the number of methods offered, at most 255, so the buffer always fits. The methods
  // themselves are not examined.
  if (!read_exact(client, head, 2) || head[0] != 5 || !read_exact(client, methods, head[1])) {
    ::close(client);
    return;
  }
  const uint8_t no_auth[2] = {5, 0};
  uint8_t request[4];
  // The request holds version, command, reserved byte and address type; command 1 is CONNECT.
  if (!write_all(client, no_auth, 2) || !read_exact(client, request, 4) || request[1] != 1) {
    ::close(client);
    return;
  }
  std::string host;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  bool allowed = false;
  if (request[3] == 1) {
    uint8_t v4[4];
    if (!read_exact(client, v4, 4)) return (void)::close(client);
    // The address arrives in network byte order, as sockaddr_in keeps it, so it is copied
    // unchanged; the port below likewise.
    std::memcpy(&target.sin_addr, v4, 4);
    host = std::to_string(v4[0]) + "." + std::to_string(v4[1]) + "." + std::to_string(v4[2]) +
           "." + std::to_string(v4[3]);
    allowed = v4[0] == 127;
  } else if (request[3] == 3) {
    uint8_t length;
    char name[256] = {};
    if (!read_exact(client, &length, 1) || !read_exact(client, name, length))
      return (void)::close(client);
    host.assign(name, length);
    if (host == "localhost") host = "127.0.0.1";
    allowed = ::inet_pton(AF_INET, host.c_str(), &target.sin_addr) == 1 &&
              (ntohl(target.sin_addr.s_addr) >> 24) == 127;
  }
  uint8_t port[2];
  if (!read_exact(client, port, 2)) return (void)::close(client);
  std::memcpy(&target.sin_port, port, 2);
  // A refused target never gets a socket, so nothing is sent towards it.
  int upstream = allowed ? ::socket(AF_INET, SOCK_STREAM, 0) : -1;
  bool connected = upstream >= 0 &&
                   ::connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  // Status 0 is success, 5 a failed connection, 2 a target not allowed. An IPv4 address and port
  // of zeros fill the rest of the ten bytes.
  uint8_t reply[10] = {5, uint8_t(connected ? 0 : (allowed ? 5 : 2)), 0, 1, 0, 0, 0, 0, 0, 0};
  if (connected) {
    // Logged before the reply goes out, so a client that sees success can already find its line in
    // the file.
    if (const char* log = std::getenv("ARTI_STAND_IN_LOG")) {
      std::lock_guard lock(log_mutex);
      std::ofstream(log, std::ios::app) << "CONNECT " << host << ":" << ntohs(target.sin_port)
                                        << "\n";
    }
  }
  if (write_all(client, reply, sizeof reply) && connected) pump(client, upstream);
  if (upstream >= 0) ::close(upstream);
  ::close(client);
}

void noise(const char* line) {
  std::printf("%s\n", line);
  // Output to a pipe is block-buffered, so without the flush the reader would wait for lines
  // already printed.
  std::fflush(stdout);
}

}  // namespace

int main() {
  const char* mode_text = std::getenv("ARTI_STAND_IN_MODE");
  std::string mode = mode_text ? mode_text : "";
  noise("arti: starting the embedded Tor engine");
  noise("ARTI_SOCKS_PORT=not-a-port");
  noise("ARTI_SOCKS_PORT=70000");
  if (mode == "quit") return 0;
  // The mode never changes, so this loop ends only when the process is killed.
  while (mode == "silent") {
    noise("arti: still bootstrapping");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port was left at 0, so bind picks a free one and getsockname reads it back.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 1;
  // Printed once the socket is listening, so a reader may connect as soon as it sees the line.
  std::printf("ARTI_SOCKS_PORT= %u\n", unsigned(ntohs(address.sin_port)));
  std::fflush(stdout);
  // If the reader closes its end of the pipe, the next line raises SIGPIPE, which by default ends
  // the process.
  std::thread([] {
    while (true) {
      noise("arti: circuit noise");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }).detach();
  while (true) {
    int client = ::accept(listener, nullptr, nullptr);
    // Each client gets a thread because serve blocks for as long as its connection lasts.
    if (client >= 0) std::thread(serve, client).detach();
  }
}
