// Shared pieces of the helper-process tests: environment variables set for one test, free
// loopback ports, bounded waits, this process's own children (to reap detached relays), and a
// directory on PATH holding the `tor` stand-in or the system's Tor kept on loopback.
// Single-threaded test code.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "app_lib/helpers/port_probe.h"
#include "app_lib/helpers/tor_daemon.h"
#include "messenger_app/testing/profile_test_support.h"

namespace app_lib::testing {

// Sets (or, for nothing, unsets) variables for the life of the guard, then restores them.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) set(name, value);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A loopback socket that holds a port: listening, or only bound (nothing answers). The port is
// `wanted`, or one the kernel picks for 0; port() is 0 when `wanted` was taken.
class HeldPort {
 public:
  explicit HeldPort(bool listening, uint16_t wanted = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(wanted);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      release();
      return;
    }
    if (listening) ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~HeldPort() { release(); }
  uint16_t port() const { return port_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port nobody uses at the moment, for a program under test to bind after this returns. It is
// picked below the kernel's ephemeral range (32768 and up): a port the kernel handed out for 0
// and took back may go to another process's outgoing connection before the program binds it,
// which a busy parallel run makes likely enough to fail a test now and then.
inline uint16_t free_port() {
  static std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> below_ephemeral(20000, 32767);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const uint16_t port = HeldPort(false, static_cast<uint16_t>(below_ephemeral(random))).port();
    if (port != 0) return port;
  }
  return HeldPort(false).port();
}

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline bool listens(uint16_t port) {
  return tcp_port_answers("127.0.0.1", port, std::chrono::milliseconds(300));
}

// The processes whose parent is this test process.
inline std::set<int> own_children() {
  std::set<int> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string text;
    try {
      std::ifstream stat(entry.path() / "stat");
      text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      continue;  // the process ended between the open and the read (ESRCH)
    }
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid())
      children.insert(std::stoi(name));
  }
  return children;
}

// The children that were not there in `before` (children killed meanwhile may linger until
// their waiters reap them, so only new ones count).
inline std::set<int> children_since(const std::set<int>& before) {
  std::set<int> started;
  for (int pid : own_children())
    if (!before.contains(pid)) started.insert(pid);
  return started;
}

// Kills the children started since `before` (detached relays the test launched).
inline void kill_children_since(const std::set<int>& before) {
  for (int pid : children_since(before)) ::kill(pid, SIGKILL);
}

// A /proc file of a running process ("environ", "cmdline"). A child that has just been started
// may still be inside its exec, with nothing to show yet: the read is repeated a while.
inline std::string proc_text(int pid, std::string_view file) {
  std::string text;
  wait_until([&] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + std::string(file), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !text.empty();
  }, std::chrono::seconds(5));
  return text;
}

// The environment a running process was started with.
inline std::map<std::string, std::string> environment_of(int pid) {
  std::map<std::string, std::string> vars;
  std::string text = proc_text(pid, "environ");
  for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    std::string entry = text.substr(start, end - start);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return vars;
}

// A directory holding `tor` (the stand-in) put first on PATH for the life of the guard.
class TorOnPath {
 public:
  TorOnPath() {
    std::filesystem::create_symlink(TOR_STAND_IN_BIN, dir_.path() / "tor");
    const char* path = std::getenv("PATH");
    env_.set("PATH", dir_.path().string() + ":" + (path ? path : ""));
  }

 private:
  messenger_app::testing::TempDir dir_;
  ScopedEnv env_;
};

// The system's Tor (installed by scripts/install-deps), first on PATH as `tor` for the life of the
// guard. Its directory authority is a closed port on 127.0.0.1, so it never reaches out: it
// opens its SOCKS listener and writes an onion service's host name as at any start, and waits
// for a network that never comes.
class RealTorOnPath {
 public:
  RealTorOnPath() {
    std::optional<std::string> tor;
    for (std::string_view fallback : kTorFallbackPaths)
      if (!tor && std::filesystem::is_regular_file(fallback)) tor = fallback;
    if (!tor) {
      ADD_FAILURE() << "no system tor: run scripts/install-deps";
      return;
    }
    const auto defaults = dir_.path() / "loopback-defaults.torrc";
    std::ofstream(defaults) << "DirAuthority loopback orport=9 no-v2 "
                               "v3ident=0000000000000000000000000000000000000001 127.0.0.1:9 "
                               "0000000000000000000000000000000000000002\n"
                               "ClientUseIPv6 0\n";
    const auto wrapper = dir_.path() / "tor";
    std::ofstream(wrapper) << "#!/bin/sh\nexec " << *tor << " --defaults-torrc "
                           << defaults.string() << " \"$@\"\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    env_.set("PATH", dir_.path().string() + ":" + (path ? path : ""));
  }

 private:
  messenger_app::testing::TempDir dir_;
  ScopedEnv env_;
};

// Whether a SOCKS5 server listens on the loopback port: it answers a greeting offering "no
// authentication" by choosing it.
inline bool socks5_answers(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{.tv_sec = 2, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  bool chosen = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const unsigned char greeting[] = {0x05, 0x01, 0x00};
    unsigned char choice[2] = {0xff, 0xff};
    chosen = ::write(fd, greeting, sizeof greeting) == ssize_t(sizeof greeting) &&
             ::recv(fd, choice, sizeof choice, MSG_WAITALL) == ssize_t(sizeof choice) &&
             choice[0] == 0x05 && choice[1] == 0x00;
  }
  ::close(fd);
  return chosen;
}

}  // namespace app_lib::testing
