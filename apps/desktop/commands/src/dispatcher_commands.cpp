#include "app_lib/commands/dispatcher_commands.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/bytes.h"
#include "core_crypto/backup_kdf.h"
#include "messenger_app/cover/poll_jitter.h"
#include "messenger_vault/seed.h"

namespace app_lib::commands {
namespace {

// Closes the socket when the probe ends.
struct Socket {
  int fd;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool tcp_port_answers(std::string_view host, uint16_t port, std::chrono::milliseconds timeout) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  std::string host_text(host);
  if (::inet_pton(AF_INET, host_text.c_str(), &address.sin_addr) != 1) return false;

  Socket socket{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (socket.fd < 0) return false;
  if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return true;
  if (errno != EINPROGRESS) return false;

  pollfd waiting{socket.fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  return error == 0;
}

bool tor_status() { return tcp_port_answers(kTorSocksHost, kTorSocksPort, kTorProbeTimeout); }

std::string generate_mnemonic() {
  auto seed = messenger_vault::seed::IdentitySeed::generate();
  base::SecretBytes phrase = seed.to_mnemonic();
  return std::string(base::as_text(phrase.view()));
}

bool kdf_strengthen_tick() {
  // The derivation's result, even a failure, does not change the answer.
  (void)core_crypto::backup_kdf::liveness_tick(base::as_bytes(kLivenessTickInput));
  return true;
}

uint64_t next_poll_delay_ms() { return messenger_app::cover::jittered_poll_secs() * 1000; }

}  // namespace app_lib::commands
