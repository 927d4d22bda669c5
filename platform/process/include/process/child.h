// A child process started with posix_spawn: its program, arguments, environment overlay and
// standard streams; a non-blocking exit check, kill and reap, line reads of its standard output
// with a deadline, and a detached form whose end a thread of its own reaps. A Child that is
// dropped while it holds a process kills and reaps it, so no child is left unreaped by
// accident. One owner at a time (move-only); not thread-safe by itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace process {

// Where a standard stream of the child goes: the null device, this process's own stream, or a
// pipe read through the Child (standard output only).
enum class Stream { Null, Inherit, Pipe };

struct Command {
  std::string program;  // a path, or a bare name looked up along PATH at the start
  std::vector<std::string> args;  // after the program name
  // Set on top of this process's whole environment, replacing variables of the same names.
  std::vector<std::pair<std::string, std::string>> env;
  Stream in = Stream::Null;
  Stream out = Stream::Null;
  Stream err = Stream::Null;
};

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  int code = 0;
  int signal = 0;  // not zero when a signal ended it
  // "exit status 3" or "signal 9".
  std::string text() const;
  bool operator==(const ExitStatus&) const = default;
};

// Why no line came: the output ended (the child closed it, or it was never piped), the deadline
// passed, or reading failed (the system's text).
struct ReadLineError {
  enum class Kind { Ended, TimedOut, Failed } kind = Kind::Ended;
  std::string text;
  bool operator==(const ReadLineError&) const = default;
};

// The longest line read_line hands out; a longer one comes in pieces of this size.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

class Child {
 public:
  // Starts the command. The error is the system's text (for example for a program that does not
  // exist). Descriptors of this process other than the three streams are not passed on, and
  // the child starts with the default action for SIGPIPE and no blocked signals.
  static base::Result<Child, std::string> spawn(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  int pid() const { return pid_; }

  // The exit status once the child has ended (it is reaped then, and the same status is
  // answered again later); nothing while it runs; the system's text when the check fails.
  base::Result<std::optional<ExitStatus>, std::string> try_wait();
  // Waits until the child ends.
  ExitStatus wait();
  // Sends SIGKILL and waits for the end; a child that already ended is only reaped.
  void kill_and_reap();

  // The next line of the piped standard output, without its line break. A last piece without
  // a line break counts as a line.
  base::Result<std::string, ReadLineError> read_line(
      std::chrono::steady_clock::time_point deadline);
  // From now on a thread of its own reads and discards the rest of the standard output, so the
  // child never writes into a closed pipe. The thread ends with the output (at the latest when
  // the child is killed and reaped).
  void drain_output();

  // Lets the child run on without this handle: a thread of its own waits for its end, then
  // calls `on_exit` with the status (on that thread). The piped output, if any, is drained.
  void detach(std::function<void(ExitStatus)> on_exit = {}) &&;

 private:
  struct Drain;
  Child(int pid, int out_fd);
  void close_output();
  void stop_drain();

  int pid_ = -1;  // -1 once reaped, detached or moved from
  int out_fd_ = -1;
  std::string pending_;  // read but not yet handed out as a line
  std::optional<ExitStatus> status_;
  std::unique_ptr<Drain> drain_;
};

}  // namespace process
