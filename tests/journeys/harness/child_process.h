// ChildProcess: one program a journey starts (an X server, a session bus with the desktop
// program under it), in a process group of its own, its standard output and error appended to a
// log file so that nothing it writes can ever block it. The group is ended (SIGTERM, then SIGKILL
// after a grace) and reaped when the object is dropped. run_tool runs a short helper program
// (xdotool) to its end. Single-threaded use.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace journeys {

using Environment = std::map<std::string, std::string>;

struct ChildLaunch {
  std::vector<std::string> argv;  // argv[0] is the program's path
  Environment env;                // the whole environment of the child
  std::filesystem::path log;      // standard output and error, appended
  int pass_fd = -1;               // when set, given to the child as its descriptor 3
};

class ChildProcess {
 public:
  explicit ChildProcess(const ChildLaunch& launch);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0 || status_.has_value(); }
  bool running();
  // The exit status once the process ends within `timeout` (-1 after a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // Ends the whole group: SIGTERM, and SIGKILL for what is left after `grace`.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // Ends the whole group with SIGKILL at once, as a crash does, and reaps the leader.
  void kill_now();

 private:
  int pid_ = -1;    // the leader, until reaped
  int group_ = -1;  // its process group, until stopped
  std::optional<int> status_;
};

struct ToolRun {
  int status = -1;  // -1: not started, killed, or out of time
  std::string out;
};
// Runs `argv` with `env` to its end, at most `timeout`; its status and standard output.
ToolRun run_tool(const std::vector<std::string>& argv, const Environment& env,
                 std::chrono::milliseconds timeout);

}  // namespace journeys
