/*
 * Starts programs in process groups of their own and ends them as a group, so that what a program
 * spawned goes with it. Both the long-lived child and the one-shot tool run go through the same
 * spawn and polling reap helpers. A child's leader pid is dropped once it is reaped, while its
 * group id stays until the group has been killed, which lets stopping still reach processes that
 * outlived the leader.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace journeys {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The pointers refer into `text`, so they are taken only after the strings have moved in, and the
// object must outlive the spawn call.
struct Argv {
  std::vector<std::string> text;
  std::vector<char*> pointers;
  explicit Argv(std::vector<std::string> values) : text(std::move(values)) {
    for (auto& t : text) pointers.push_back(t.data());
    pointers.push_back(nullptr);
  }
};

std::vector<std::string> env_lines(const Environment& env) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : env) lines.push_back(name + "=" + value);
  return lines;
}

// Spawns `argv` in a new process group with the given descriptor plan; -1 on failure.
int spawn(const std::vector<std::string>& argv, const Environment& env,
          posix_spawn_file_actions_t& actions) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // With group 0 the child's group id equals its own pid, which is why callers can signal `-pid`.
  // The empty mask keeps it from inheriting blocked signals.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  Argv args(argv);
  Argv environment(env_lines(env));
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args.pointers[0], &actions, &attributes, args.pointers.data(),
                         environment.pointers.data());
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

// The status of `pid` once it ends within `timeout`.
std::optional<int> reap(int pid, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    // Polls rather than blocks, so a timeout of 0 checks exactly once. An exit with code 3 gives
    // 3, death by a signal gives -1, and a timeout or failed wait gives no value.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

ChildProcess::ChildProcess(const ChildLaunch& launch) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, launch.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the opening of 1, so that errors go to the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (launch.pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, launch.pass_fd, 3);
  pid_ = spawn(launch.argv, launch.env, actions);
  group_ = pid_;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  if (auto status = reap(pid_, 0ms)) {
    // The system hands out an exit status only once, so it is kept for later `wait_exit` calls.
    status_ = status;
    pid_ = -1;
    return false;
  }
  return true;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ > 0) {
    if (auto status = reap(pid_, timeout)) {
      status_ = status;
      pid_ = -1;
    }
  }
  return pid_ > 0 ? std::nullopt : status_;
}

void ChildProcess::kill_now() {
  if (group_ <= 0) return;
  ::kill(-group_, SIGKILL);
  if (pid_ > 0) wait_exit(5s);
  group_ = -1;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (group_ <= 0) return;
  // The group: the program and whatever it started (WebKit's processes, a bus daemon).
  if (pid_ > 0) {
    ::kill(-group_, SIGTERM);
    // A leader that ignores the polite signal for `grace` is killed with its group.
    if (!wait_exit(grace)) ::kill(-group_, SIGKILL);
    wait_exit(5s);
  }
  // Whatever of the group outlived its leader.
  ::kill(-group_, SIGKILL);
  group_ = -1;
}

ToolRun run_tool(const std::vector<std::string>& argv, const Environment& env,
                 std::chrono::milliseconds timeout) {
  ToolRun run;
  int out[2];
  // Close-on-exec keeps the child from holding extra pipe ends; the copy made on descriptor 1
  // stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int pid = spawn(argv, env, actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (pid <= 0) {
    ::close(out[0]);
    return run;
  }
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd fd{out[0], POLLIN, 0};
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    // At least 1 ms, since a negative timeout would make poll wait forever.
    if (::poll(&fd, 1, std::max(left, 1)) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.out.append(buffer, size_t(n));
  }
  ::close(out[0]);
  // With 300 ms left the tool gets 400 ms to exit; past the deadline it still gets 100.
  auto status = reap(pid, std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::max(deadline - Clock::now(), Clock::duration(0))) + 100ms);
  if (!status) {
    ::kill(-pid, SIGKILL);
    reap(pid, 5s);
    return run;
  }
  run.status = *status;
  return run;
}

}  // namespace journeys
