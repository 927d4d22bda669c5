/*
 * Runs relay servers as child processes for the end-to-end tests and reads their output through
 * two pipes. The constructor spawns the child, and pump moves output into out_ and err_; the
 * waiting methods call it in a loop, so a talkative child does not stall on a full pipe while a
 * test waits. A pid_ of -1 means there is no child left to signal or reap, and a descriptor of -1
 * means that stream is finished. The free functions build environments and start relays on port 0,
 * learning the real port from the status line.
 */
#include "relay_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "base/file_io.h"
#include "base/secret.h"
#include "messenger_tokens/issuer.h"

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Setting -1 makes a second close harmless, which pump and the destructor rely on when both reach
// the same descriptor.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The port at the end of a status line "... listening on 127.0.0.1:40123 ...".
std::optional<uint16_t> port_after(std::string_view line, std::string_view marker) {
  size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + marker.size());
  size_t space = rest.find(' ');
  std::string_view address = rest.substr(0, space);
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // atoi gives 0 for text that is not a number, which the range check below turns into no port.
  int port = std::atoi(std::string(address.substr(colon + 1)).c_str());
  if (port <= 0 || port > 65535) return std::nullopt;
  return uint16_t(port);
}

// The PKCS#8 key that relays started by tests share: read from the build tree, or made and
// left there for the next test process (concurrent makers each rename a whole file into place).
const base::SecretBytes& shared_issuer_key() {
  // The lambda runs once per process, on first use. If it throws, the next call tries again.
  static const base::SecretBytes key = [] {
    const std::string path = TAVRIN_E2E_ISSUER_KEY;
    // A kept file counts only if it parses as an issuer key; otherwise a new key is made and
    // renamed over it.
    if (auto kept = base::read_file(path, 64 * 1024);
        kept && messenger_tokens::Issuer::from_secret_der(*kept)) {
      return base::SecretBytes(base::ByteView(*kept));
    }
    auto issuer = messenger_tokens::Issuer::generate();
    if (!issuer) throw std::runtime_error("cannot make the tests' issuer key");
    auto der = issuer->secret_der();
    if (!der) throw std::runtime_error("cannot encode the tests' issuer key");
    // The process id keeps test processes running at the same time out of each other's temporary
    // file.
    std::string temporary = path + ".tmp." + std::to_string(::getpid());
    base::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // Failing to store the key is not an error: this process still uses the key it made, and a
    // later one makes its own.
    if (fd.get() >= 0 && base::write_all(fd.get(), der->view())) {
      fd.reset();
      if (::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
    } else {
      ::unlink(temporary.c_str());
    }
    return std::move(der).value();
  }();
  return key;
}

// Where a relay started with `env` reads or writes its issuer key; nothing when it has none.
std::optional<std::filesystem::path> issuer_key_file(
    const std::map<std::string, std::string>& env) {
  // An explicit key path wins over the database folder, and an empty value counts as unset. With
  // only TAVRIN_RELAY_DB=/tmp/a/relay.sqlite the result is /tmp/a/issuer.key.
  if (auto key = env.find("TAVRIN_RELAY_TOKEN_KEY"); key != env.end() && !key->second.empty()) {
    return std::filesystem::path(key->second);
  }
  auto db = env.find("TAVRIN_RELAY_DB");
  if (db == env.end() || db->second.empty()) return std::nullopt;
  auto parent = std::filesystem::path(db->second).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent / "issuer.key";
}

// Puts the shared key where the relay would make its own. A file already there, or a folder
// that does not exist, is left for the relay to deal with as it would.
void place_shared_issuer_key(const std::map<std::string, std::string>& env) {
  auto file = issuer_key_file(env);
  if (!file) return;
  // O_EXCL checks and creates in one step, so an existing key is never overwritten. Opening first
  // also means the shared key is not made when there is nowhere to put it.
  base::UniqueFd fd(::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return;
  // A half-written key must not stay behind for the relay to read.
  if (!base::write_all(fd.get(), shared_issuer_key().view())) {
    fd.reset();
    ::unlink(file->c_str());
  }
}

}  // namespace

RelayProcess::RelayProcess(const Launch& launch) {
  // This has to happen before the spawn, since the relay looks for its key once it runs. Launches
  // of another program are left alone.
  if (launch.program.empty() && !launch.relay_makes_issuer_key) place_shared_issuer_key(launch.env);
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of child processes; the dup2 copies on 1 and 2 do not carry
  // the flag, so the child keeps those.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  // A wrapper, if given, becomes argv[0] and gets the server path as an argument. posix_spawn does
  // not search PATH, so argv[0] must be a path.
  std::vector<std::string> argv_text = launch.wrapper;
  argv_text.push_back(launch.program.empty() ? TAVRIN_RELAY_SERVER_BIN : launch.program);
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_text, which must not change until the spawn is done. The same
  // holds for env_text.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child sees just launch.env; nothing is inherited from the test's own environment.
  std::vector<std::string> env_text;
  for (const auto& [name, value] : launch.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's write ends are closed by now; were they open, the read ends would never report
  // end of file.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("posix_spawn failed");
  }
}

// The child is stopped before the pipes close, so its last writes do not hit a pipe without a
// reader.
RelayProcess::~RelayProcess() {
  kill_and_reap();
  close_fd(out_fd_);
  close_fd(err_fd_);
}

// Reads at most 4096 bytes from each ready stream. Returns false once both streams are closed; a
// timeout or an interrupted poll returns true, meaning the caller may try again.
bool RelayProcess::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2];
  int count = 0;
  if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
  if (count == 0) return false;
  if (::poll(fds, nfds_t(count), int(timeout.count())) <= 0) return true;
  for (int i = 0; i < count; ++i) {
    // POLLHUP must lead to a read as well: that read returns 0 at end of file, which closes the
    // stream.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    bool is_out = fds[i].fd == out_fd_;
    if (n <= 0) {
      close_fd(is_out ? out_fd_ : err_fd_);
      continue;
    }
    (is_out ? out_ : err_).append(buffer, size_t(n));
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

// Searches all stdout collected so far, so a line printed before the call is found, and found
// again by a later call. Stderr is not searched, and a line without its newline does not count
// yet.
std::optional<std::string> RelayProcess::wait_for_line(std::string_view needle,
                                                       std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  auto find = [&]() -> std::optional<std::string> {
    size_t start = 0;
    for (size_t end; (end = out_.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string text = out_.substr(start, end - start);
      if (text.find(needle) != std::string::npos) return text;
    }
    return std::nullopt;
  };
  while (true) {
    if (auto found = find()) return found;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // When both streams have closed, one last search covers what the final reads brought in.
    if (!pump(std::min(left, std::chrono::milliseconds(100)))) return find();
  }
}

std::optional<uint16_t> RelayProcess::listening_port(std::string_view listening,
                                                     std::chrono::milliseconds timeout) {
  // The caller's text just picks the line; the port is still read after the fixed words "listening
  // on ".
  auto line = wait_for_line(listening, timeout);
  return line ? port_after(*line, "listening on ") : std::nullopt;
}

// Gives the child's exit code. On timeout the child is killed, and a call after the exit returns
// the remembered status_. Death by a signal does not set status_.
std::optional<int> RelayProcess::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (pid_ > 0 && Clock::now() < deadline) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // The child has exited, but its last output may still be in the pipes; this empties them
      // until both reach end of file.
      while (pump(std::chrono::milliseconds(50))) {
      }
      if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
      return status_;
    }
    // Pumping serves as the pause between checks and keeps the child from blocking on a full pipe.
    pump(std::chrono::milliseconds(20));
  }
  if (pid_ > 0) kill_and_reap();
  return status_;
}

// Ends the child with no chance to shut down in order. The pipes stay open, so output already
// written can still be pumped.
void RelayProcess::kill_hard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void RelayProcess::kill_and_reap() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // The child gets five seconds to act on SIGTERM, checked every 10 ms, before SIGKILL ends it.
  auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    ::usleep(10'000);
  }
  // Once reaped, the pid may be given to another process, so it must not be signalled again.
  pid_ = -1;
}

// Two launches with the same folder share the database file and key, so a second relay can open
// what the first stored.
std::map<std::string, std::string> stored_relay_env(const std::filesystem::path& dir,
                                                    std::map<std::string, std::string> extra) {
  std::map<std::string, std::string> env = {
      {"TAVRIN_RELAY_TLS", "0"},
      {"TAVRIN_RELAY_ADDR", "127.0.0.1:0"},
      {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"},
      {"TAVRIN_RELAY_DB", (dir / "relay.sqlite").string()},
      {"TAVRIN_RELAY_DB_KEY", kStoredRelayKey},
      {"TAVRIN_RELAY_MAX_DB_BYTES", "100000000"},
      {"TAVRIN_RELAY_MAX_PENDING_ENVELOPES", "100"},
      {"TAVRIN_RELAY_MAX_MAILBOXES", "100"},
  };
  // Assignment lets the caller's value replace a default; inserting would keep the default.
  for (auto& [name, value] : extra) env[name] = std::move(value);
  return env;
}

std::map<std::string, std::string> invite_only_relay_env(const std::filesystem::path& dir,
                                                         std::string_view admin_token) {
  return stored_relay_env(dir, {{"TAVRIN_RELAY_MODE", "invite-only"},
                                {"TAVRIN_RELAY_ADMIN_TOKEN", std::string(admin_token)}});
}

std::optional<PlainRelay> start_plain_relay(std::map<std::string, std::string> env) {
  // emplace keeps a value the caller already set. Port 0 lets the system pick a free port, so
  // relays running side by side do not collide.
  env.emplace("TAVRIN_RELAY_TLS", "0");
  env.emplace("TAVRIN_RELAY_ADDR", "127.0.0.1:0");
  env.emplace("TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0");
  auto process = std::make_unique<RelayProcess>(Launch{{}, std::move(env)});
  auto port = process->listening_port();
  // Returning here destroys the process object, which stops a relay that never reported its port.
  if (!port) return std::nullopt;
  return PlainRelay{std::move(process), "http://127.0.0.1:" + std::to_string(*port)};
}

// All or nothing: if one relay fails to start, those already running are stopped with the vector.
// A count of 0 gives an empty vector, not a failure.
std::optional<std::vector<PlainRelay>> start_plain_relays(size_t count) {
  std::vector<PlainRelay> relays;
  for (size_t i = 0; i < count; ++i) {
    auto relay = start_plain_relay();
    if (!relay) return std::nullopt;
    relays.push_back(std::move(*relay));
  }
  return relays;
}

}  // namespace e2e
