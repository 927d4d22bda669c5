/*
 * Runs a helper program once: feeds it the input, collects its output and error streams, and
 * reports how it ended. run_piped makes three pipes, spawns the child with them as descriptors 0
 * to 2, then serves all of them from one poll loop, so that a full pipe in one direction does not
 * hold up the others. The loop normally runs until both output streams have ended or the limit has
 * passed. The child is waited for before the result is chosen.
 */
#include "process/piped_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <pthread.h>

#include <cstring>
#include <optional>

#include "process/path_lookup.h"

extern char** environ;

namespace process {
namespace {

// Closes the descriptors it holds when it goes.
struct PipePair {
  int read_end = -1;
  int write_end = -1;
  ~PipePair() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  // Setting the descriptor to -1 keeps the destructor from closing it again and takes it out of
  // the poll loop, which reads -1 as closed.
  static int close_one(int& fd) {
    int result = fd >= 0 ? ::close(fd) : 0;
    fd = -1;
    return result;
  }
};

ExitStatus ended_with(int raw) {
  // Code 0 alone does not prove success: exit 3 gives {3, 0}, but a SIGKILL gives {0, 9}.
  if (WIFSIGNALED(raw)) return {.code = 0, .signal = WTERMSIG(raw)};
  return {.code = WIFEXITED(raw) ? WEXITSTATUS(raw) : 0, .signal = 0};
}

// Reads what is there into `sink`; false once the stream has ended.
bool read_some(int fd, std::string& sink) {
  char buffer[16 * 1024];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    sink.append(buffer, size_t(got));
    return true;
  }
  return got < 0 && (errno == EINTR || errno == EAGAIN);
}

// A write into a pipe whose reader may be gone: SIGPIPE is held back on this thread for the
// write and a signal it raised is taken, so the caller sees EPIPE instead of ending.
ssize_t write_without_sigpipe(int fd, std::string_view bytes) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ssize_t put = ::write(fd, bytes.data(), bytes.size());
  // The calls below may change errno, and run_piped reads it to tell a broken pipe from a mere
  // retry.
  const int saved = errno;
  if (put < 0 && saved == EPIPE && !sigismember(&previous, SIGPIPE)) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return put;
}

}  // namespace

base::Result<PipedRun, PipedRunError> run_piped(const std::string& program,
                                                std::string_view input,
                                                std::chrono::milliseconds limit) {
  using Stage = PipedRunError::Stage;
  PipePair in, out, err;
  for (PipePair* pair : {&in, &out, &err}) {
    int ends[2];
    // Close-on-exec keeps these ends out of programs started by other threads; a stray copy of a
    // write end would hold off the end of the stream.
    if (::pipe2(ends, O_CLOEXEC) != 0) return base::fail(PipedRunError{Stage::Spawn, std::strerror(errno)});
    pair->read_end = ends[0];
    pair->write_end = ends[1];
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  int error = posix_spawn_file_actions_adddup2(&actions, in.read_end, STDIN_FILENO);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);
  // Actions run in the order added, so the pipe ends are duplicated before everything from 3 up is
  // closed.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // Blocked and ignored signals survive exec; without these attributes the helper could inherit
  // what block_stop_signals sets up.
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (error == 0)
    error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (error == 0) {
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    error = is_bare_name(program)
                ? ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv, environ)
                : ::posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return base::fail(PipedRunError{Stage::Spawn, std::strerror(error)});
  // The parent must let go of the child's ends: while it held a write end, that stream would not
  // end, and while it held the read end of the input, a write would not fail with EPIPE.
  PipePair::close_one(in.read_end);
  PipePair::close_one(out.write_end);
  PipePair::close_one(err.write_end);
  // A helper that stops reading must not end this process with SIGPIPE.
  ::fcntl(in.write_end, F_SETFL, ::fcntl(in.write_end, F_GETFL) | O_NONBLOCK);

  PipedRun run;
  std::optional<PipedRunError> write_error;
  size_t written = 0;
  if (input.empty()) PipePair::close_one(in.write_end);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  while (out.read_end >= 0 || err.read_end >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd waiting[3];
    nfds_t count = 0;
    if (in.write_end >= 0) waiting[count++] = {in.write_end, POLLOUT, 0};
    if (out.read_end >= 0) waiting[count++] = {out.read_end, POLLIN, 0};
    if (err.read_end >= 0) waiting[count++] = {err.read_end, POLLIN, 0};
    // The cap keeps the value within an int. A limit of 20000 ms is waited out in rounds of at
    // most 1000, with the time left worked out anew each round.
    const int wait_ms = int(std::min<int64_t>(left.count(), 1000));
    if (::poll(waiting, count, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (waiting[i].revents == 0) continue;
      if (waiting[i].fd == in.write_end) {
        ssize_t put = write_without_sigpipe(in.write_end, input.substr(written));
        if (put > 0) written += size_t(put);
        if (put == 0) write_error = PipedRunError{Stage::Write, "failed to write whole buffer"};
        if (put < 0 && errno != EINTR && errno != EAGAIN)
          write_error = PipedRunError{Stage::Write, std::strerror(errno)};
        // A write error closes only the input; the loop goes on draining whatever the helper still
        // prints.
        if (written == input.size() || write_error) PipePair::close_one(in.write_end);
      } else if (waiting[i].fd == out.read_end) {
        if (!read_some(out.read_end, run.out)) PipePair::close_one(out.read_end);
      } else if (waiting[i].fd == err.read_end) {
        if (!read_some(err.read_end, run.err)) PipePair::close_one(err.read_end);
      }
    }
  }
  PipePair::close_one(in.write_end);

  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return base::fail(PipedRunError{Stage::Wait, std::strerror(errno)});
  }
  // A timeout outranks a write error, and either one discards the collected output. A non-zero
  // exit code is no failure here and comes back in the status.
  if (timed_out) return base::fail(PipedRunError{Stage::Wait, "timed out"});
  if (write_error) return base::fail(*write_error);
  run.status = ended_with(raw);
  return run;
}

}  // namespace process
