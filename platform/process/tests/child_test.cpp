// Child processes for real: /bin/sh scripts started with overlays and streams, their ends
// observed through the exit check, kill and reap, line reads and detached waiters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/testing/temp_dir.h"
#include "process/child.h"
#include "process/path_lookup.h"

namespace process {
namespace {

using base::testing::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Only standard output is piped. Input and error stay at the Command defaults, which the null
// stream test below relies on.
Command shell(std::string script) {
  return {.program = "/bin/sh", .args = {"-c", std::move(script)}, .out = Stream::Pipe};
}

// A failed read comes back as its error kind's number, such as "<1>", so a mismatch shows the
// reason. The deadline keeps a silent child from hanging the test.
std::string line_of(Child& child) {
  auto line = child.read_line(Clock::now() + 5s);
  return line ? *line : "<" + std::to_string(static_cast<int>(line.error().kind)) + ">";
}

// Signal 0 only probes the pid. It still succeeds for a zombie, so false means the process was
// reaped, not merely that it died.
bool alive(int pid) { return ::kill(pid, 0) == 0; }

TEST(ProcessChild, OverlayReplacesAndAddsWhileTheRestIsInherited) {
  ::setenv("PROCESS_TEST_KEPT", "kept", 1);
  ::setenv("PROCESS_TEST_REPLACED", "old", 1);
  auto child = Child::spawn({.program = "/bin/sh",
                             .args = {"-c", "echo \"$PROCESS_TEST_KEPT $PROCESS_TEST_REPLACED "
                                            "$PROCESS_TEST_ADDED\"; env | grep -c "
                                            "'^PROCESS_TEST_REPLACED='"},
                             .env = {{"PROCESS_TEST_REPLACED", "new"},
                                     {"PROCESS_TEST_ADDED", "added value"}},
                             .out = Stream::Pipe});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(line_of(*child), "kept new added value");
  // The count of matching entries: 1 shows that the old value does not stand beside the new one.
  EXPECT_EQ(line_of(*child), "1");
  EXPECT_EQ(child->wait(), (ExitStatus{.code = 0}));
  ::unsetenv("PROCESS_TEST_KEPT");
  ::unsetenv("PROCESS_TEST_REPLACED");
}

TEST(ProcessChild, NullStreamsReadNothingAndSwallowWrites) {
  // Standard input on the null device ends at once; what goes to a null stream is lost, what
  // goes to the pipe arrives.
  auto child = Child::spawn(shell("cat; echo gone >&2; echo done"));
  ASSERT_TRUE(child.has_value());
  // Getting "done" first shows both that cat ended without input and that "gone" did not reach the
  // pipe.
  EXPECT_EQ(line_of(*child), "done");
  EXPECT_EQ(child->read_line(Clock::now() + 5s).error().kind, ReadLineError::Kind::Ended);
  EXPECT_EQ(child->wait().code, 0);
}

TEST(ProcessChild, DescriptorsOfThisProcessAreNotPassedOn) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Numbers 0 to 2 exist in the child as its own standard streams, so only a descriptor from 3 up
  // can tell whether it leaked.
  ASSERT_GE(leaked, 3);
  auto child = Child::spawn(shell("[ -e /proc/self/fd/" + std::to_string(leaked) +
                                  " ] && echo open || echo closed"));
  ::close(leaked);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(line_of(*child), "closed");
}

TEST(ProcessChild, StartFailuresGiveTheSystemsText) {
  auto missing = Child::spawn({.program = "/nonexistent/program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
  // A bare name goes through the PATH search, yet must fail with the same text as a missing
  // absolute path.
  auto bare = Child::spawn({.program = "no-such-program-anywhere-on-the-path"});
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error(), "No such file or directory");
  // What is refused here is the request for a piped standard error.
  EXPECT_FALSE(Child::spawn({.program = "/bin/true", .err = Stream::Pipe}).has_value());
}

TEST(ProcessChild, BareNamesAreLookedUpAlongPath) {
  auto child = Child::spawn({.program = "sh", .args = {"-c", "echo found"}, .out = Stream::Pipe});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(line_of(*child), "found");
}

TEST(ProcessChild, ExitCheckDoesNotBlockAndKeepsTheStatus) {
  auto child = Child::spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(child.has_value());
  auto running = child->try_wait();
  ASSERT_TRUE(running.has_value());
  // The outer result says the check itself worked; the empty inner optional says the child is
  // still running.
  EXPECT_FALSE(running->has_value());

  auto quick = Child::spawn(shell("exit 7"));
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(quick->wait(), (ExitStatus{.code = 7}));
  // The system hands out an exit status once, so a repeated check after wait has to answer from
  // the status the handle kept.
  EXPECT_EQ(**quick->try_wait(), (ExitStatus{.code = 7}));
  EXPECT_EQ(quick->wait().text(), "exit status 7");
}

TEST(ProcessChild, KillAndReapLeavesNoProcess) {
  // With exec, sleep takes over the shell's pid, so the kill reaches sleep itself and leaves no
  // orphan. Reading "up" first makes sure the script has started.
  auto child = Child::spawn(shell("echo up; exec sleep 30"));
  ASSERT_TRUE(child.has_value());
  ASSERT_EQ(line_of(*child), "up");
  int pid = child->pid();
  child->kill_and_reap();
  EXPECT_FALSE(alive(pid));  // reaped: not even a zombie answers
  EXPECT_EQ(child->wait(), (ExitStatus{.signal = SIGKILL}));
  EXPECT_EQ(child->wait().text(), "signal 9");
  child->kill_and_reap();  // twice is harmless
}

TEST(ProcessChild, DroppingAHeldChildKillsAndReapsIt) {
  int pid;
  {
    auto child = Child::spawn({.program = "/bin/sleep", .args = {"30"}});
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    // Both handles go at the closing brace. The pid must be gone after that, whichever handle it
    // was first given to.
    Child moved = std::move(*child);
    EXPECT_EQ(moved.pid(), pid);
  }
  EXPECT_FALSE(alive(pid));
}

TEST(ProcessChild, LineReadsKeepOrderAndHonourTheDeadline) {
  auto child = Child::spawn(shell("printf 'one\\ntwo\\n'; sleep 30"));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(line_of(*child), "one");
  // Both lines may arrive in a single read, so the second call must return what the first one left
  // over.
  EXPECT_EQ(line_of(*child), "two");
  auto start = Clock::now();
  auto late = child->read_line(start + 100ms);
  EXPECT_EQ(late.error().kind, ReadLineError::Kind::TimedOut);
  // The bound is loose enough for a slow machine, yet far below the 30 seconds a read that ignored
  // its deadline would take.
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST(ProcessChild, ALastPieceWithoutLineBreakAndOverlongLines) {
  auto child = Child::spawn(shell("head -c 70000 /dev/zero | tr '\\0' x; printf 'tail'"));
  ASSERT_TRUE(child.has_value());
  // An overlong line is cut at kMaxLineBytes and its rest comes as the next line, with nothing
  // lost. The expectations hold only while that rest plus the four bytes of "tail" fits in one
  // line, so a much different limit needs another length than 70000.
  EXPECT_EQ(line_of(*child).size(), kMaxLineBytes);
  EXPECT_EQ(line_of(*child), std::string(70000 - kMaxLineBytes, 'x') + "tail");
  EXPECT_EQ(child->read_line(Clock::now() + 5s).error().kind, ReadLineError::Kind::Ended);
}

TEST(ProcessChild, DrainedOutputKeepsAChattyChildAlive) {
  // A child that keeps writing would die of SIGPIPE at its next line if the pipe were closed.
  auto child = Child::spawn(shell("echo ready; while true; do echo noise; sleep 0.01; done"));
  ASSERT_TRUE(child.has_value());
  ASSERT_EQ(line_of(*child), "ready");
  child->drain_output();
  // Long enough for several rounds of the 0.01 second loop, so a closed pipe would have ended the
  // child by now.
  std::this_thread::sleep_for(200ms);
  auto running = child->try_wait();
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->has_value());
  child->kill_and_reap();
}

TEST(ProcessChild, DetachedChildIsReapedByItsWaiter) {
  // The callback captures these by reference, so they are declared outside the block that ends the
  // handle's life.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<ExitStatus> seen;
  int pid;
  {
    auto child = Child::spawn(shell("echo chatter; exec sleep 30"));
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    std::move(*child).detach([&](ExitStatus status) {
      std::lock_guard lock(mutex);
      seen = status;
      changed.notify_all();
    });
  }
  EXPECT_TRUE(alive(pid));  // the handle is gone, the process runs on
  ::kill(pid, SIGTERM);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return seen.has_value(); }));
  EXPECT_EQ(*seen, (ExitStatus{.signal = SIGTERM}));
  // The callback has already run at this point, so this holds only if the child is reaped before
  // the callback is called.
  EXPECT_FALSE(alive(pid));
}

TEST(ProcessPathLookup, FirstRegularFileAlongThePathSkippingEmptyEntriesAndDirectories) {
  TempDir dir;
  auto a = dir.path() / "a";
  auto b = dir.path() / "b";
  std::filesystem::create_directories(a / "tool");  // a directory named like the program
  std::filesystem::create_directories(b);
  std::ofstream(b / "tool") << "#!/bin/sh\n";
  // The leading, doubled and trailing colons make empty entries, which a shell would read as the
  // current directory.
  std::string path = "::" + a.string() + "::" + b.string() + ":";
  // The directory a/tool comes first and is passed over. b/tool was never made executable, so the
  // match rests on its being a regular file, not on its permissions.
  EXPECT_EQ(find_in_path("tool", path), b / "tool");
  EXPECT_EQ(find_in_path("tool", ""), std::nullopt);
  EXPECT_EQ(find_in_path("other", path), std::nullopt);
}

TEST(ProcessPathLookup, BareNames) {
  EXPECT_TRUE(is_bare_name("tor"));
  EXPECT_FALSE(is_bare_name("./tor"));
  EXPECT_FALSE(is_bare_name("/usr/sbin/tor"));
  // An empty name contains no slash either, but still does not count as bare.
  EXPECT_FALSE(is_bare_name(""));
}

}  // namespace
}  // namespace process
