// The real tavrin-messenger-desktop binary, run under scripts/headless-session: what its
// command line prints, the window it opens, what the window shows, and the environment it
// hands to WebKit.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_lib/shell/testing/tray_watcher.h"
#include "base/testing/text_patterns.h"
#include "messenger_app/testing/profile_test_support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using messenger_app::testing::TempDir;

const std::string kBinary = TAVRIN_DESKTOP_BINARY;

std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

// One run of the program with its own state root; killed, by its process id, when dropped.
class Program {
 public:
  // `env` changes the test's environment: a value sets the variable, nothing removes it.
  Program(std::vector<std::string> args,
          std::map<std::string, std::optional<std::string>> env = {}) {
    env.emplace("TAVRIN_MSG_DIR", (root_.path() / "state").string());
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value) {
        merged[name] = *value;
      } else {
        merged.erase(name);
      }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
    std::vector<char*> envp, argv{const_cast<char*>(kBinary.c_str())};
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (posix_spawn(&pid_, kBinary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  pid_t pid() const { return pid_; }

  // The exit status once the program ended by itself within `limit`; nothing otherwise.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return status_;
  }
  std::string stdout_text() {
    std::string text;
    char buf[4096];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    return text;
  }
  // What the program wrote to standard error so far (read as it comes, so that it never
  // blocks on a full pipe).
  const std::string& stderr_text() {
    char buf[4096];
    for (ssize_t n; (n = read(err_, buf, sizeof buf)) > 0;) err_text_.append(buf, size_t(n));
    return err_text_;
  }
  // The X window id of this program's visible window "Tavrin Messenger", or empty when none
  // showed within 60 s. xdotool ends at the first X error of its search, as when a window it is
  // reading is destroyed meanwhile (the web process of the program a test killed just before
  // goes on for a moment), so a search that ended without an answer starts again.
  std::string window() const {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    do {
      std::string ids =
          shell_output("timeout 60 xdotool search --sync --onlyvisible --pid " +
                       std::to_string(pid_) + " --name '^Tavrin Messenger$' 2>/dev/null");
      if (!ids.empty()) return ids.substr(0, ids.find('\n'));
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
  }
  // Whether this program's window is on screen at the moment.
  bool window_visible_now() const {
    return !shell_output("xdotool search --onlyvisible --pid " + std::to_string(pid_) +
                         " --name '^Tavrin Messenger$' 2>/dev/null")
                .empty();
  }
  // Ends the program at once, as a crash or a kill would.
  void kill_now() {
    if (pid_ <= 0 || status_) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = 128 + SIGKILL;
  }
  const std::filesystem::path& root() const { return root_.path(); }
  // The environment of the web content process that WebKit started for this program, or empty
  // while there is none yet. The web process is looked for among all of the program's
  // descendants: with WebKit's sandbox it runs under bubblewrap rather than as a direct child.
  std::map<std::string, std::string> web_process_environment() const {
    std::map<pid_t, pid_t> parents;
    std::vector<std::filesystem::path> web_processes;
    // Processes come and go while /proc is read (other tests run beside this one): a vanished
    // entry is skipped, never thrown.
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
      const auto& proc = *it;
      std::ifstream stat(proc.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      int parent = 0;
      char state = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
      parents[pid_t(std::atoi(proc.path().filename().c_str()))] = parent;
      if (line.find("(WebKitWebProces") != std::string::npos) web_processes.push_back(proc.path());
    }
    for (const auto& path : web_processes) {
      pid_t at = pid_t(std::atoi(path.filename().c_str()));
      for (int depth = 0; depth < 8 && at > 1 && at != pid_; ++depth)
        at = parents.count(at) ? parents[at] : 0;
      if (at != pid_) continue;
      std::ifstream env_file(path / "environ", std::ios::binary);
      std::string env{std::istreambuf_iterator<char>(env_file), std::istreambuf_iterator<char>()};
      std::map<std::string, std::string> out;
      for (size_t from = 0; from < env.size();) {
        auto end = env.find('\0', from);
        std::string entry = env.substr(from, end - from);
        auto eq = entry.find('=');
        if (eq != std::string::npos) out[entry.substr(0, eq)] = entry.substr(eq + 1);
        from = end == std::string::npos ? env.size() : end + 1;
      }
      if (!out.empty()) return out;
    }
    return {};
  }

 private:
  TempDir root_;
  pid_t pid_ = 0;
  int out_ = -1, err_ = -1;
  std::string err_text_;
  std::optional<int> status_;
};

std::string version_line() {
  Program program({"--version"});
  EXPECT_EQ(program.wait_exit(), 0);
  std::string out = program.stdout_text();
  return out.substr(0, out.find('\n'));
}

std::string short_commit(const std::string& revision) {
  std::string out = shell_output("git -C '" + std::string(TAVRIN_SOURCE_DIR) +
                                 "' rev-parse --short=12 '" + revision + "' 2>/dev/null");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The commit the sources were at when the program was linked, as the checkout's reflog gives
// it: a developer who commits, rebases or pulls after a build still has the program of the
// commit before. Where git keeps no reflog, the commit the sources are at now. Empty outside a
// git checkout.
std::string commit_at_link_time() {
  struct stat program {};
  if (::stat(kBinary.c_str(), &program) == 0) {
    std::string then = short_commit("HEAD@{@" + std::to_string(program.st_mtim.tv_sec) + "}");
    if (then.size() == 12) return then;
  }
  return short_commit("HEAD");
}

// The program names the commit it was built from, also after commits made since the build
// was configured.
TEST(DesktopProgram, VersionNamesTheCommitItWasBuiltFrom) {
  const std::string commit = commit_at_link_time();
  if (commit.size() != 12) GTEST_SKIP() << "the sources are not a git checkout";
  EXPECT_EQ(version_line(), "tavrin-messenger-desktop 0.3.0 +" + commit)
      << "HEAD is now at " << short_commit("HEAD");
}

TEST(DesktopProgram, InformationalOptionsPrintAndEnd) {
  std::string version = version_line();
  ASSERT_TRUE(base::testing::matches(version, "tavrin-messenger-desktop 0\\.3\\.0 \\+[0-9a-f]{12}"))
      << version;
  std::string help = version +
                     "\n\nUsage: tavrin-messenger-desktop [OPTIONS]\n\nOptions:\n"
                     "  -V, --version        напечатать версию и метку сборки, затем выйти\n"
                     "  -h, --help           напечатать эту справку, затем выйти\n"
                     "      --lan-selftest ...   headless-самопроверка LAN-модуля (см. src/lan)\n"
                     "\nБез опций открывается окно мессенджера; для этого нужна графическая "
                     "сессия.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"-V"}, 0, version + "\n"},
      {{"-h"}, 0, help},
      {{"--help"}, 0, help},
      {{"--help", "--version"}, 0, help},
      {{"--bogus", "-V"}, 0, version + "\n"},
      {{"--lan-selftest", "--x"}, 2, ""},
  };
  for (const auto& c : cases) {
    Program program(c.args);
    EXPECT_EQ(program.wait_exit(), c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(program.stdout_text(), c.out) << ::testing::PrintToString(c.args);
  }
}

TEST(DesktopProgram, AnyOtherCommandLineOpensTheWindow) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-v"}, {"--Version"}, {"-H"}, {"--bogus"}};
  for (const auto& args : cases) {
    Program program(args);
    EXPECT_FALSE(program.window().empty())
        << ::testing::PrintToString(args) << "; its error output:\n"
        << program.stderr_text();
    auto ended = program.wait_exit(0ms);
    EXPECT_FALSE(ended.has_value()) << ::testing::PrintToString(args) << " ended with status "
                                    << ended.value_or(-1) << "; its error output:\n"
                                    << program.stderr_text();
    EXPECT_EQ(program.stdout_text(), "");
  }
}

TEST(DesktopProgram, TheDmabufRendererIsSwitchedOffUnlessTheUserChose) {
  struct Case {
    std::optional<std::string> set;
    std::string seen;
  } cases[] = {{std::nullopt, "1"}, {"0", "0"}, {"", ""}, {"1", "1"}};
  for (const auto& c : cases) {
    Program program({}, {{"WEBKIT_DISABLE_DMABUF_RENDERER", c.set}});
    ASSERT_FALSE(program.window().empty()) << program.stderr_text();
    std::map<std::string, std::string> env;
    // A loaded machine may take many seconds to start the web process; the loop ends as soon as
    // it is seen.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (env.empty() && std::chrono::steady_clock::now() < deadline) {
      env = program.web_process_environment();
      if (env.empty()) std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(env.empty()) << "no web process of " << program.pid() << "; its error output:\n"
                              << program.stderr_text();
    ASSERT_TRUE(env.count("WEBKIT_DISABLE_DMABUF_RENDERER")) << c.set.value_or("(unset)");
    EXPECT_EQ(env["WEBKIT_DISABLE_DMABUF_RENDERER"], c.seen) << c.set.value_or("(unset)");
  }
}

// The window at its configured size shows the dark interface: on a fresh state root the
// onboarding's first card over the page's background. The screenshot stays in the build
// directory for a person to look at.
TEST(DesktopProgram, TheWindowShowsTheDarkInterface) {
  Program program({});
  std::string window = program.window();
  ASSERT_FALSE(window.empty());
  std::string geometry = shell_output("xdotool getwindowgeometry " + window);
  EXPECT_NE(geometry.find("Geometry: 1320x860"), std::string::npos) << geometry;
  std::string shot = std::string(TAVRIN_SCREENSHOT_DIR) + "/desktop-window.png";
  std::string pixel, bar;
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(50ms)) {
    std::filesystem::remove(shot);
    if (std::system(("import -window " + window + " " + shot + " 2>/dev/null").c_str()) != 0)
      continue;
    // A corner of the page's background, and a point inside the onboarding card's padding.
    pixel = shell_output("convert " + shot + " -crop 1x1+8+8 -depth 8 txt:- 2>/dev/null");
    bar = shell_output("convert " + shot + " -crop 1x1+390+300 -depth 8 txt:- 2>/dev/null");
    if (pixel.find("#070B16") != std::string::npos && bar.find("#0D1426") != std::string::npos)
      break;
  }
  EXPECT_NE(pixel.find("#070B16"), std::string::npos) << pixel;
  EXPECT_NE(bar.find("#0D1426"), std::string::npos) << bar;
}

// Chooses "quit" in the one program's tray menu, as a desktop tray on the session bus would.
void quit_through_tray(app_lib::testing::TrayWatcher& tray) {
  auto nap = [] { std::this_thread::sleep_for(5ms); };
  for (int i = 0; i < 2000 && tray.items().empty(); ++i) nap();
  ASSERT_EQ(tray.items().size(), 1u);
  // The menu is exported as soon as the program's bus connection is up, which may come after
  // the item registered.
  auto menu = tray.menu_labels(tray.items()[0], nap);
  for (int i = 0; i < 200 && !(menu && menu->size() == 2); ++i, nap())
    menu = tray.menu_labels(tray.items()[0], nap);
  ASSERT_TRUE(menu.has_value()) << menu.error();
  ASSERT_TRUE(tray.choose(tray.items()[0], "Выход", nap).has_value());
}

// The tray's "quit", chosen as a desktop tray on the session bus would, ends the program with
// status 0.
TEST(DesktopProgram, TheTraysQuitEndsTheProgramWithStatusZero) {
  app_lib::testing::TrayWatcher tray;
  ASSERT_TRUE(tray.started());
  Program program({});
  ASSERT_FALSE(program.window().empty());
  quit_through_tray(tray);
  EXPECT_EQ(program.wait_exit(), 0) << "its error output:\n" << program.stderr_text();
}

// Another client holds Ctrl+Shift+L: the program says so once on standard error and opens.
TEST(DesktopProgram, AShortcutHeldElsewhereIsReportedOnceAndTheWindowOpens) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  KeyCode key = XKeysymToKeycode(display, XK_L);
  XGrabKey(display, key, ControlMask | ShiftMask, DefaultRootWindow(display), True, GrabModeAsync,
           GrabModeAsync);
  XSync(display, False);
  {
    Program program({});
    ASSERT_FALSE(program.window().empty());
    std::string line = "[hotkey] panic-lock (Ctrl+Shift+L) register failed: ";
    const std::string& err = program.stderr_text();
    auto at = err.find(line);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
    EXPECT_EQ(err.substr(at, err.find('\n', at) - at),
              line + "the keys are taken by another program");
    EXPECT_FALSE(program.wait_exit(0ms).has_value());
  }
  XCloseDisplay(display);
}

// WebKit's libsoup loads plain SQLite, which would ignore a database key: SQLCipher must be
// found first.
TEST(DesktopProgram, SqlcipherComesBeforePlainSqlite) {
  std::string needed = shell_output("readelf -d " + kBinary);
  auto cipher = needed.find("libsqlcipher.so");
  ASSERT_NE(cipher, std::string::npos) << needed;
  for (const char* later : {"libwebkit2gtk-4.1.so", "libsqlite3.so"}) {
    auto at = needed.find(later);
    if (at != std::string::npos) {
      EXPECT_LT(cipher, at) << later;
    }
  }
}

// True once `done` holds, checked every 50 ms for up to `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The state root a test shares between its programs.
std::map<std::string, std::optional<std::string>> on_state(const std::filesystem::path& root) {
  return {{"TAVRIN_MSG_DIR", root.string()}};
}

// A second start on the state root hands over to the first and ends with status 0, leaving
// one program and one window; a program on another state root of the same session runs beside
// them.
TEST(DesktopProgram, OneProgramPerStateRootAndOneForEachStateRoot) {
  TempDir shared;
  Program first({}, on_state(shared.path() / "state"));
  ASSERT_FALSE(first.window().empty()) << first.stderr_text();
  Program second({}, on_state(shared.path() / "state"));
  EXPECT_EQ(second.wait_exit(30s), 0) << second.stderr_text();
  EXPECT_FALSE(first.wait_exit(0ms).has_value()) << first.stderr_text();
  EXPECT_TRUE(first.window_visible_now());

  Program elsewhere({});
  ASSERT_FALSE(elsewhere.window().empty()) << elsewhere.stderr_text();
  EXPECT_FALSE(elsewhere.wait_exit(0ms).has_value());
  EXPECT_FALSE(first.wait_exit(0ms).has_value());
  EXPECT_TRUE(first.window_visible_now());
}

// On a desktop without a tray the panic lock's hidden window comes back through the next
// start, which ends with status 0.
TEST(DesktopProgram, AfterThePanicLockWithoutATrayTheNextStartShowsTheWindow) {
  TempDir shared;
  Program first({}, on_state(shared.path() / "state"));
  ASSERT_FALSE(first.window().empty()) << first.stderr_text();
  ASSERT_EQ(std::system("xdotool key ctrl+shift+l"), 0);
  ASSERT_TRUE(eventually([&] { return !first.window_visible_now(); })) << first.stderr_text();
  Program again({}, on_state(shared.path() / "state"));
  EXPECT_EQ(again.wait_exit(30s), 0) << again.stderr_text();
  EXPECT_TRUE(eventually([&] { return first.window_visible_now(); })) << first.stderr_text();
}

// A program that died leaves its lock and socket behind; the next start takes over, and the
// one after it hands over to that one.
TEST(DesktopProgram, AStaleLockIsTakenOver) {
  TempDir shared;
  const auto state = shared.path() / "state";
  {
    Program crashed({}, on_state(state));
    ASSERT_FALSE(crashed.window().empty()) << crashed.stderr_text();
    crashed.kill_now();
  }
  ASSERT_TRUE(std::filesystem::exists(state / "instance.lock"));
  Program next({}, on_state(state));
  ASSERT_FALSE(next.window().empty()) << next.stderr_text();
  Program after({}, on_state(state));
  EXPECT_EQ(after.wait_exit(30s), 0) << after.stderr_text();
  EXPECT_FALSE(next.wait_exit(0ms).has_value());
}

// Every file and directory the program, WebKit and the self-test leave under a state root is
// the user's alone.
TEST(DesktopProgram, EverythingUnderTheStateRootIsPrivate) {
  TempDir shared;
  const auto state = shared.path() / "state";
  {
    Program window({}, on_state(state));
    ASSERT_FALSE(window.window().empty()) << window.stderr_text();
    // The page has stored what it stores (WebKit's storage, the geometry) by the time its
    // files are there; the program is then ended as a person's session may end.
    eventually([&] { return std::filesystem::exists(state / "window.json"); });
    std::this_thread::sleep_for(2s);
  }
  Program init({"--lan-selftest", "init", (state / "selftest").string(), "correct horse battery"},
               on_state(state));
  ASSERT_EQ(init.wait_exit(120s), 0) << init.stderr_text();
  ASSERT_TRUE(std::filesystem::exists(state / "selftest" / "messenger.db"));
  ASSERT_TRUE(std::filesystem::exists(state / "webview"));

  std::vector<std::string> open;
  auto check = [&](const std::filesystem::path& path) {
    struct stat facts {};
    if (::lstat(path.c_str(), &facts) != 0) return;
    mode_t mode = facts.st_mode & 07777;
    bool private_ = S_ISDIR(facts.st_mode)   ? mode == 0700
                    : S_ISREG(facts.st_mode) ? mode == 0600
                                             : (mode & 077) == 0;
    if (!private_) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", unsigned(mode));
      open.push_back(path.string() + " " + octal);
    }
  };
  check(state);
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(state, ec), end; !ec && it != end;
       it.increment(ec))
    check(it->path());
  EXPECT_TRUE(open.empty()) << ::testing::PrintToString(open);
}

// Nothing staged for sending survives the program: what an earlier run left in the profiles'
// staging directories is wiped when the program starts, and what this run staged when it ends.
TEST(DesktopProgram, NoStagedRecordingSurvivesTheProgram) {
  app_lib::testing::TrayWatcher tray;
  ASSERT_TRUE(tray.started());
  TempDir shared;
  const auto state = shared.path() / "state";
  const auto staged = state / "outgoing-staging", other = state / "profiles" / "0a1b2c3d4e" / "outgoing-staging";
  for (const auto& dir : {staged, other}) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "voice-left.webm") << "an earlier run's recording";
  }
  Program program({}, on_state(state));
  ASSERT_FALSE(program.window().empty()) << program.stderr_text();
  EXPECT_FALSE(std::filesystem::exists(staged / "voice-left.webm"));
  EXPECT_FALSE(std::filesystem::exists(other / "voice-left.webm"));

  std::ofstream(staged / "voice-recorded.webm") << "this run's recording";
  quit_through_tray(tray);
  ASSERT_EQ(program.wait_exit(30s), 0) << program.stderr_text();
  EXPECT_FALSE(std::filesystem::exists(staged / "voice-recorded.webm"));
}

}  // namespace
