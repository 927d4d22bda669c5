/*
 * Starts child processes with posix_spawn and keeps the pid, output pipe and exit status of one
 * child in a single owning handle. spawn sets up streams, signals and environment and keeps the
 * read end of the pipe; read_line buffers from it until a line is complete, or drain_output hands
 * it to a Drain thread. The pid is given up (-1) once the child is reaped, so no signal goes to a
 * number the system may have reused. Dropping or overwriting a handle kills the child and blocks
 * until it is reaped, whereas detach moves the wait to a separate thread.
 */
#include "process/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>
#include <thread>

#include "process/path_lookup.h"

extern char** environ;

namespace process {
namespace {

using Clock = std::chrono::steady_clock;

std::string system_text(int error) { return std::strerror(error); }

// Splits the raw waitpid status: on Linux exit(3) arrives as 0x0300 and gives code 3, while a
// SIGKILL arrives as 9 and gives signal 9.
ExitStatus status_of(int raw) {
  if (WIFSIGNALED(raw)) return {.code = 0, .signal = WTERMSIG(raw)};
  return {.code = WIFEXITED(raw) ? WEXITSTATUS(raw) : 0, .signal = 0};
}

// Waits for the end of `pid`, through interruptions; the raw status, or nothing when the child
// is not ours to wait for (already reaped).
std::optional<int> wait_raw(int pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return raw;
}

// The environment of this process with `overlay` set on top, as "NAME=value" texts.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& overlay) {
  // The views point into `overlay`, which outlives the set. An inherited entry is left out when
  // its text before "=" is in the set, so the child does not see both the old and the new value.
  std::set<std::string_view> replaced;
  for (const auto& [name, value] : overlay) replaced.insert(name);
  std::vector<std::string> merged;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    if (!replaced.contains(text.substr(0, text.find('=')))) merged.emplace_back(text);
  }
  for (const auto& [name, value] : overlay) merged.push_back(name + "=" + value);
  return merged;
}

// The result ends with the null pointer that argv and envp need. It points into `texts`, which
// must stay alive and unchanged while the pointers are in use.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Owns the posix_spawn attribute objects for the length of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// One stream of the child: the null device, the inherited descriptor, or the write end of the
// output pipe.
int place_stream(SpawnSetup& setup, int fd, Stream stream, int pipe_write_end) {
  // The posix_spawn functions return an error number instead of setting errno, and 0 means
  // success. An inherited stream needs no action, as the child starts with a copy of the
  // descriptor.
  switch (stream) {
    case Stream::Null:
      return posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                              fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case Stream::Inherit:
      return 0;
    case Stream::Pipe:
      return posix_spawn_file_actions_adddup2(&setup.actions, pipe_write_end, fd);
  }
  return EINVAL;
}

}  // namespace

std::string ExitStatus::text() const {
  if (signal != 0) return "signal " + std::to_string(signal);
  return "exit status " + std::to_string(code);
}

// The thread that empties the pipe after the last wanted line; it owns the read end.
struct Child::Drain {
  // Declared before `thread`, because members are initialised in order and the new thread reads
  // the flag at once.
  std::atomic<bool> stop{false};
  std::thread thread;

  explicit Drain(int fd)
      : thread([this, fd] {
          char sink[4096];
          while (!stop.load()) {
            pollfd waiting{fd, POLLIN, 0};
            // The wait is cut into steps of 100 ms so that a set `stop` is noticed even when the
            // child writes nothing.
            int ready = ::poll(&waiting, 1, 100);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            ssize_t got = ::read(fd, sink, sizeof sink);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
          }
          ::close(fd);
        }) {}
  // Can block for up to about one poll step until the thread sees the flag, closes the descriptor
  // and ends.
  ~Drain() {
    stop = true;
    thread.join();
  }
};

base::Result<Child, std::string> Child::spawn(const Command& command) {
  if (command.in == Stream::Pipe || command.err == Stream::Pipe)
    return base::fail(std::string("only the standard output can be piped"));
  if (command.program.empty()) return base::fail(system_text(ENOENT));

  int pipe_ends[2] = {-1, -1};
  // O_CLOEXEC keeps both ends out of programs that other threads start meanwhile. The copy that
  // dup2 places on the child's standard output does not carry the flag.
  if (command.out == Stream::Pipe && ::pipe2(pipe_ends, O_CLOEXEC) != 0)
    return base::fail(system_text(errno));

  int error = 0;
  int pid = -1;
  {
    SpawnSetup setup;
    // File actions run in the child in the order they are added, so the pipe end is copied to
    // descriptor 1 before everything from 3 upwards is closed.
    error = place_stream(setup, STDIN_FILENO, command.in, -1);
    if (error == 0) error = place_stream(setup, STDOUT_FILENO, command.out, pipe_ends[1]);
    if (error == 0) error = place_stream(setup, STDERR_FILENO, command.err, -1);
    // Sockets and database files of this process stay out of long-lived children.
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // A blocked signal mask and ignored signals survive the start of a new program, so both are
    // reset here; otherwise a child of a process that ignores SIGPIPE would ignore it too.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (error == 0) error = posix_spawnattr_setsigmask(&setup.attributes, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    if (error == 0)
      error = posix_spawnattr_setflags(&setup.attributes,
                                       POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (error == 0) {
      // The text vectors must outlive the spawn call, since argv and envp only point into them.
      std::vector<std::string> arg_texts = {command.program};
      arg_texts.insert(arg_texts.end(), command.args.begin(), command.args.end());
      std::vector<std::string> env_texts = merged_environment(command.env);
      auto argv = pointers_to(arg_texts);
      auto envp = pointers_to(env_texts);
      pid_t started = -1;
      error = is_bare_name(command.program)
                  ? ::posix_spawnp(&started, argv[0], &setup.actions, &setup.attributes,
                                   argv.data(), envp.data())
                  : ::posix_spawn(&started, argv[0], &setup.actions, &setup.attributes,
                                  argv.data(), envp.data());
      pid = started;
    }
  }
  // The parent must drop its copy of the write end, or reading would never reach the end of the
  // output after the child exits.
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  if (error != 0) {
    if (pipe_ends[0] >= 0) ::close(pipe_ends[0]);
    return base::fail(system_text(error));
  }
  return Child(pid, pipe_ends[0]);
}

Child::Child(int pid, int out_fd) : pid_(pid), out_fd_(out_fd) {}

// The pid and descriptor are taken out of `other`, so its destructor neither kills the child nor
// closes the pipe. A running Drain stays at its heap address, which its thread relies on through
// the captured `this`.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      pending_(std::move(other.pending_)),
      status_(std::move(other.status_)),
      drain_(std::move(other.drain_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    pending_ = std::move(other.pending_);
    status_ = std::move(other.status_);
    drain_ = std::move(other.drain_);
  }
  return *this;
}

Child::~Child() { kill_and_reap(); }

void Child::close_output() {
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
}

void Child::stop_drain() { drain_.reset(); }

base::Result<std::optional<ExitStatus>, std::string> Child::try_wait() {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return status_;
  if (pid_ < 0) return base::fail(system_text(ECHILD));
  int raw = 0;
  int done;
  do {
    done = ::waitpid(pid_, &raw, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done < 0) {
    int error = errno;
    // Not ours to wait for any more: the number may be reused, so it is never signalled again.
    if (error == ECHILD) pid_ = -1;
    return base::fail(system_text(error));
  }
  // Success with an empty optional means the child is still running.
  if (done == 0) return std::optional<ExitStatus>();
  pid_ = -1;
  status_ = status_of(raw);
  return status_;
}

// Does not read the output: a child that fills a pipe nobody empties stays blocked in its write,
// and this call with it. Read to the end or call drain_output first.
ExitStatus Child::wait() {
  if (!status_ && pid_ >= 0) {
    auto raw = wait_raw(pid_);
    pid_ = -1;
    status_ = raw ? status_of(*raw) : ExitStatus{};
  }
  return status_.value_or(ExitStatus{});
}

void Child::kill_and_reap() {
  if (pid_ >= 0 && !status_) {
    ::kill(pid_, SIGKILL);
    (void)wait();
  }
  // Comes after the reaping, so the pipe is still being emptied while the child lives.
  stop_drain();
  close_output();
}

// Buffered text is looked at before the clock, so a line already read is returned even when the
// deadline has passed.
base::Result<std::string, ReadLineError> Child::read_line(Clock::time_point deadline) {
  while (true) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos || pending_.size() >= kMaxLineBytes) {
      size_t cut = end != std::string::npos ? end : kMaxLineBytes;
      std::string line = pending_.substr(0, cut);
      // The newline is removed with its line but not returned: "ab\ncd" yields "ab" and leaves
      // "cd". A piece cut for its size has no newline to remove.
      pending_.erase(0, end != std::string::npos ? cut + 1 : cut);
      return line;
    }
    if (out_fd_ < 0) {
      if (!pending_.empty()) return std::exchange(pending_, {});
      return base::fail(ReadLineError{ReadLineError::Kind::Ended, {}});
    }
    // The cast rounds down, so 2.7 ms left becomes 2, and the added 1 keeps poll from returning
    // before the deadline. Less than a whole millisecond counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return base::fail(ReadLineError{ReadLineError::Kind::TimedOut, {}});
    pollfd waiting{out_fd_, POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return base::fail(ReadLineError{ReadLineError::Kind::Failed, system_text(errno)});
    }
    if (ready == 0) continue;
    char buffer[4096];
    ssize_t got = ::read(out_fd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return base::fail(ReadLineError{ReadLineError::Kind::Failed, system_text(errno)});
    }
    if (got == 0) {
      // Closing at the end of the output sends the next round into the branch above, which returns
      // a last unfinished line first and reports Ended after that.
      close_output();
      continue;
    }
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

void Child::drain_output() {
  // Without a pipe, or with a drain already running, nothing happens. Otherwise the buffered text
  // is discarded and the descriptor changes owner, so read_line answers Ended from then on.
  if (out_fd_ < 0 || drain_) return;
  pending_.clear();
  drain_ = std::make_unique<Drain>(std::exchange(out_fd_, -1));
}

void Child::detach(std::function<void(ExitStatus)> on_exit) && {
  // Emptying the handle first keeps its destructor from killing the child that is meant to run on.
  int pid = std::exchange(pid_, -1);
  int out_fd = std::exchange(out_fd_, -1);
  std::optional<ExitStatus> ended = std::exchange(status_, std::nullopt);
  stop_drain();
  std::thread([pid, out_fd, ended, on_exit = std::move(on_exit)] {
    std::optional<Drain> drain;
    if (out_fd >= 0) drain.emplace(out_fd);
    ExitStatus status = ended.value_or(ExitStatus{});
    // A status collected before the detach is passed on as it is, because waiting for a reaped
    // child again would fail.
    if (!ended && pid >= 0) {
      auto raw = wait_raw(pid);
      if (raw) status = status_of(*raw);
    }
    // The drain thread is joined before the callback, so the pipe is closed by the time `on_exit`
    // runs.
    drain.reset();
    if (on_exit) on_exit(status);
  }).detach();
}

}  // namespace process
