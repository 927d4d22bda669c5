#include "app_lib/shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "base/file_io.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a later start sends, and what the holder answers once the window is forward.
constexpr std::string_view kBringForward = "present\n";
constexpr std::string_view kBroughtForward = "shown\n";
constexpr size_t kLongestRequest = 64;
constexpr auto kRetryPause = 50ms;

// The socket's address through the state root's open descriptor: short whatever the length
// of the state root's own path, which a socket address could not hold beyond 107 bytes.
sockaddr_un socket_address(int dir_fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + std::string(kInstanceSocketName);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// Asks the holder for its window; true once it answered.
bool ask_holder(int dir_fd, std::chrono::milliseconds limit) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  sockaddr_un address = socket_address(dir_fd);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  if (!base::write_all(fd.get(), base::as_bytes(kBringForward))) return false;
  std::string answer;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (answer.size() < kBroughtForward.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0) return false;
    char buffer[16];
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    answer.append(buffer, size_t(n));
  }
  return answer == kBroughtForward;
}

// One later start talking to the holder.
struct Client {
  base::UniqueFd fd;
  std::string request;
  std::function<void()>* bring_forward;
};

gboolean on_client(gint fd, GIOCondition, gpointer data) {
  auto* client = static_cast<Client*>(data);
  char buffer[kLongestRequest];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (n > 0) client->request.append(buffer, size_t(n));
  if (n > 0 && client->request.size() < kBringForward.size()) return G_SOURCE_CONTINUE;
  if (client->request == kBringForward) {
    (*client->bring_forward)();
    (void)base::write_all(fd, base::as_bytes(kBroughtForward));
  }
  return G_SOURCE_REMOVE;  // anything else, or the end: the connection is closed
}

}  // namespace

struct SingleInstance::Impl {
  std::optional<InstanceLock> lock;
  base::UniqueFd dir;
  base::UniqueFd listener;
  guint watch = 0;
  std::function<void()> bring_forward;

  static gboolean on_accept(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (;;) {
      base::UniqueFd client(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!client.valid()) return G_SOURCE_CONTINUE;
      // Only this user's programs reach the socket (the state root is 0700); the check holds
      // should that directory ever be opened wider.
      ucred peer{};
      socklen_t size = sizeof peer;
      if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
          peer.uid != ::geteuid())
        continue;
      int raw = client.get();
      auto* state = new Client{std::move(client), {}, &self->bring_forward};
      g_unix_fd_add_full(G_PRIORITY_DEFAULT, raw, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                         on_client, state, [](gpointer p) { delete static_cast<Client*>(p); });
    }
  }

  // No later start reaches this one any more; the lock stays.
  void stop_serving() {
    if (watch) g_source_remove(watch);
    watch = 0;
    if (dir.valid() && listener.valid())
      ::unlinkat(dir.get(), std::string(kInstanceSocketName).c_str(), 0);
    listener.reset();
  }

  ~Impl() { stop_serving(); }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() = default;

base::Result<SingleInstance::Claim, std::string> SingleInstance::claim(const fs::path& state_root,
                                                                       std::chrono::milliseconds answer_limit) {
  auto impl = std::make_unique<Impl>();
  impl->dir = base::UniqueFd(::open(state_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!impl->dir.valid()) return base::fail(errno_text("the state root cannot be opened"));
  impl->lock.emplace(TRY(InstanceLock::open(state_root)));

  auto deadline = std::chrono::steady_clock::now() + answer_limit;
  for (;;) {
    if (TRY(impl->lock->try_take())) break;
    // The holder may still be starting (its socket not yet bound) or just ending (its lock
    // about to be free): both are tried again until the limit.
    if (ask_holder(impl->dir.get(), answer_limit)) return Claim(HandedOver{});
    if (std::chrono::steady_clock::now() >= deadline)
      return base::fail(std::string(
          "another Tavrin Messenger holds this state root and does not answer"));
    std::this_thread::sleep_for(kRetryPause);
  }

  // A socket left by a program that is gone is replaced.
  ::unlinkat(impl->dir.get(), std::string(kInstanceSocketName).c_str(), 0);
  impl->listener = base::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un address = socket_address(impl->dir.get());
  if (!impl->listener.valid() ||
      ::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl->listener.get(), 8) != 0)
    return base::fail(errno_text("the instance socket"));
  return Claim(std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl))));
}

void SingleInstance::serve(std::function<void()> bring_forward) {
  impl_->bring_forward = std::move(bring_forward);
  if (!impl_->watch && impl_->listener.valid())
    impl_->watch = g_unix_fd_add(impl_->listener.get(), G_IO_IN, &Impl::on_accept, impl_.get());
}

void SingleInstance::stop_serving() { impl_->stop_serving(); }

}  // namespace app_lib
