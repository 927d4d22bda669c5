// A stand-in for the system's `tor` whose start the test holds back, so that a Tor still
// starting can be seen for certain. Started as the desktop starts it, `--SocksPort <port>
// --DataDirectory <dir>`: once the file named by TOR_STAND_IN_GATE exists (at once when the
// variable is unset), listens on 127.0.0.1:<port>, closes every connection it accepts, and runs
// until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

int listen_on(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    std::perror("tor stand-in: listen");
    std::exit(1);
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "--SocksPort") return 2;
  if (const char* gate = std::getenv("TOR_STAND_IN_GATE")) {
    while (!std::filesystem::exists(gate))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int fd = listen_on(std::atoi(argv[2]));
  while (true) {
    int client = ::accept(fd, nullptr, nullptr);
    if (client >= 0) ::close(client);
  }
}
