#include "desktop_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/testing/json_tree.h"
#include "json/writer.h"

namespace journeys {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// How long a program may take to show its page, or to end after its window closed, on a
// machine that runs every test at once.
constexpr auto kStartLimit = 60s;
constexpr auto kEndLimit = 30s;

// Opens the display with Xlib's default error handler replaced: a window that closes between
// being listed and being asked about must fail that one request, not end the test program.
Display* open_display(const std::string& name) {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  return XOpenDisplay(name.c_str());
}

// The text that the owner of the X server's PRIMARY selection hands out: the text selected in
// the focused entry. Empty when no one owns it or the owner does not answer within `limit`.
std::string primary_selection(const std::string& display, std::chrono::milliseconds limit) {
  Display* x = open_display(display);
  if (!x) return {};
  Window asker = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
  Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
  Atom property = XInternAtom(x, "JOURNEY_SELECTION", False);
  XConvertSelection(x, XA_PRIMARY, utf8, property, asker, CurrentTime);
  XFlush(x);
  std::string text;
  for (auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    if (!XPending(x)) {
      pollfd fd{ConnectionNumber(x), POLLIN, 0};
      ::poll(&fd, 1, 50);
      continue;
    }
    XEvent event;
    XNextEvent(x, &event);
    if (event.type != SelectionNotify || event.xselection.requestor != asker) continue;
    if (event.xselection.property != None) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(x, asker, property, 0, 1 << 16, True, AnyPropertyType, &type, &format,
                             &items, &after, &data) == Success &&
          data) {
        if (format == 8) text.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
      }
    }
    break;
  }
  XDestroyWindow(x, asker);
  XCloseDisplay(x);
  return text;
}

// Holds the X server's CLIPBOARD with one text for whoever pastes it, until it is destroyed. A
// paste puts the whole text into a field in one step, and a paste over the field's selection
// gives the same field however often it is repeated, where keys typed into a dialog that is
// still settling may arrive late and mix with those of the next try.
class ClipboardOffer {
 public:
  ClipboardOffer(const std::string& display, std::string text) : text_(std::move(text)) {
    x_ = open_display(display);
    if (!x_) return;
    owner_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(x_, "CLIPBOARD", False);
    XSetSelectionOwner(x_, clipboard_, owner_, CurrentTime);
    if (XGetSelectionOwner(x_, clipboard_) != owner_) return;
    XFlush(x_);
    serving_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~ClipboardOffer() {
    serving_ = {};  // stops and joins: the display is the server thread's until then
    if (!x_) return;
    XDestroyWindow(x_, owner_);
    XCloseDisplay(x_);
  }
  ClipboardOffer(const ClipboardOffer&) = delete;
  ClipboardOffer& operator=(const ClipboardOffer&) = delete;

 private:
  void serve(std::stop_token stop) {
    const Atom targets = XInternAtom(x_, "TARGETS", False);
    const Atom texts[] = {XInternAtom(x_, "UTF8_STRING", False),
                          XInternAtom(x_, "text/plain;charset=utf-8", False), XA_STRING};
    while (!stop.stop_requested()) {
      if (!XPending(x_)) {
        pollfd fd{ConnectionNumber(x_), POLLIN, 0};
        ::poll(&fd, 1, 50);
        continue;
      }
      XEvent event;
      XNextEvent(x_, &event);
      if (event.type == SelectionClear) return;
      if (event.type != SelectionRequest) continue;
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XSelectionEvent answer{};
      answer.type = SelectionNotify;
      answer.requestor = request.requestor;
      answer.selection = request.selection;
      answer.target = request.target;
      answer.time = request.time;
      answer.property = request.property == None ? request.target : request.property;
      if (request.target == targets) {
        const Atom offered[] = {targets, texts[0], texts[1], texts[2]};
        XChangeProperty(x_, request.requestor, answer.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 4);
      } else if (std::find(std::begin(texts), std::end(texts), request.target) != std::end(texts)) {
        XChangeProperty(x_, request.requestor, answer.property, request.target, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(text_.data()),
                        static_cast<int>(text_.size()));
      } else {
        answer.property = None;
      }
      XSendEvent(x_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
      XFlush(x_);
    }
  }

  std::string text_;
  Display* x_ = nullptr;
  Window owner_ = 0;
  Atom clipboard_ = None;
  std::jthread serving_;
};

}  // namespace

// The page of another process, over its automation channel: one JSON string a line out, one
// answer a line back. A call that runs out of time drops the connection, so that its late answer
// is never taken for the next call's.
class RemotePage : public app_lib::testing::PageDriver {
 public:
  explicit RemotePage(std::filesystem::path socket) : socket_(std::move(socket)) {}
  ~RemotePage() override { disconnect(); }

  base::Result<std::string, std::string> eval(std::string_view body,
                                              std::chrono::milliseconds timeout) override {
    auto deadline = Clock::now() + timeout;
    if (fd_ < 0 && !connect_until(deadline)) return base::fail(std::string("no automation channel"));
    wire_json::Writer request;
    request.string(body);
    std::string line = request.take() + "\n";
    for (size_t sent = 0; sent < line.size();) {
      ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        disconnect();
        return base::fail(std::string("the program closed its automation channel"));
      }
      sent += size_t(n);
    }
    std::string answer;
    while (answer.empty() || answer.back() != '\n') {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      pollfd fd{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&fd, 1, left) <= 0) {
        disconnect();
        return base::fail(std::string("timed out"));
      }
      char buffer[65536];
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        disconnect();
        return base::fail(std::string("the program closed its automation channel"));
      }
      answer.append(buffer, size_t(n));
    }
    try {
      base::testing::JsonTree tree(answer);
      if (tree.dump("/ok") == "true") return tree.string_at("/value");
      return base::fail(tree.string_at("/error"));
    } catch (...) {
      return base::fail("a malformed answer: " + answer);
    }
  }

  void disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 protected:
  void pause(std::chrono::milliseconds time) override { std::this_thread::sleep_for(time); }

 private:
  bool connect_until(Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_.string().size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, socket_.c_str());
    while (Clock::now() < deadline) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        fd_ = fd;
        return true;
      }
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::filesystem::path socket_;
  int fd_ = -1;
};

DesktopWindow::DesktopWindow(std::string name, std::filesystem::path dir, Environment env,
                             std::filesystem::path state_root)
    : name_(std::move(name)),
      dir_(std::move(dir)),
      state_root_(state_root.empty() ? dir_ / "state" : std::move(state_root)),
      extra_env_(std::move(env)) {
  std::filesystem::create_directories(dir_ / "home");
  std::filesystem::create_directories(state_root_);
  std::filesystem::permissions(state_root_, std::filesystem::perms::owner_all);
  remote_ = std::make_unique<RemotePage>(state_root_ / "automation.sock");
  steps_ = std::make_unique<app_lib::testing::PageSteps>(*remote_);
}

DesktopWindow::~DesktopWindow() {
  remote_->disconnect();
  program_.reset();
  window_manager_.reset();
  x_server_.reset();
}

Environment DesktopWindow::tool_env() const {
  return {{"DISPLAY", display_}, {"HOME", home().string()}, {"PATH", "/usr/bin:/bin"}};
}

bool DesktopWindow::open() {
  if (!x_server_) {
    // The X server names the display it took on descriptor 3: no race for a free number.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return false;
    x_server_ = std::make_unique<ChildProcess>(ChildLaunch{
        {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
         "-noreset"},
        {{"PATH", "/usr/bin:/bin"}},
        dir_ / "xvfb.log",
        ready[1]});
    ::close(ready[1]);
    std::string number;
    auto deadline = Clock::now() + 15s;
    while (Clock::now() < deadline && (number.empty() || number.back() != '\n')) {
      pollfd fd{ready[0], POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char c;
      if (::read(ready[0], &c, 1) != 1) break;
      number += c;
    }
    ::close(ready[0]);
    if (number.empty() || number.back() != '\n') return false;
    number.pop_back();
    display_ = ":" + number;
  }
  Environment env = tool_env();
  env["TAVRIN_MSG_DIR"] = state_root().string();
  env["TAVRIN_AUTOMATION"] = "1";
  env["TAVRIN_DISABLE_KEYRING"] = "1";
  env["NO_AT_BRIDGE"] = "1";
  env["GTK_A11Y"] = "none";
  env["XDG_RUNTIME_DIR"] = home().string();
  env["XDG_CONFIG_HOME"] = (home() / ".config").string();
  env["XDG_DATA_HOME"] = (home() / ".local/share").string();
  env["XDG_CACHE_HOME"] = (home() / ".cache").string();
  if (const char* lang = std::getenv("LANG")) env["LANG"] = lang;
  for (const auto& [key, value] : extra_env_) env[key] = value;
  remote_->disconnect();
  std::error_code ignored;
  std::filesystem::remove(state_root() / "automation.sock", ignored);
  program_ = std::make_unique<ChildProcess>(ChildLaunch{
      {"/usr/bin/dbus-run-session", "--", TAVRIN_DESKTOP_BIN}, env, dir_ / "program.log"});
  if (!program_->started()) return false;
  if (!remote_->wait_until(
          "document.readyState === 'complete' && document.querySelector('[data-screen], main')",
          kStartLimit))
    return false;
  // The program's one window; a dialog is any other window it shows.
  auto shown = run_tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "."}, tool_env(), 10s);
  std::istringstream ids(shown.out);
  main_window_.clear();
  ids >> main_window_;
  return !main_window_.empty();
}

bool DesktopWindow::running() { return program_ && program_->running(); }

void DesktopWindow::kill() {
  remote_->disconnect();
  if (program_) program_->kill_now();
}

bool DesktopWindow::start_window_manager() {
  if (display_.empty()) return false;
  // openbox runs its start-up command once it manages the display.
  const std::filesystem::path mark = dir_ / "openbox.ready";
  std::error_code ignored;
  std::filesystem::remove(mark, ignored);
  Environment env = tool_env();
  env["XDG_CONFIG_HOME"] = (home() / ".config").string();
  window_manager_ = std::make_unique<ChildProcess>(ChildLaunch{
      {"/usr/bin/openbox", "--sm-disable", "--startup", "/usr/bin/touch " + mark.string()},
      env,
      dir_ / "openbox.log"});
  for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    if (std::filesystem::exists(mark)) return true;
    if (!window_manager_->running()) return false;
  }
  return false;
}

bool DesktopWindow::iconify() {
  return !main_window_.empty() &&
         run_tool({"/usr/bin/xdotool", "windowminimize", "--sync", main_window_}, tool_env(), 20s)
                 .status == 0;
}

bool DesktopWindow::show() {
  return !main_window_.empty() &&
         run_tool({"/usr/bin/xdotool", "windowactivate", "--sync", main_window_}, tool_env(), 20s)
                 .status == 0;
}

bool DesktopWindow::close() {
  if (!running()) return false;
  remote_->disconnect();
  Display* x = open_display(display_);
  if (!x) return false;
  // What a window manager sends when the window's close button is clicked.
  Window window = Window(std::stoul(main_window_));
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(x, window, False, NoEventMask, &event) != 0;
  XFlush(x);
  XCloseDisplay(x);
  return sent && program_->wait_exit(kEndLimit).has_value();
}

std::string DesktopWindow::log() const {
  std::ifstream in(dir_ / "program.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool DesktopWindow::choose_file(const std::filesystem::path& path) {
  return answer_chooser({"ctrl+l"}, path);
}

bool DesktopWindow::save_file(const std::filesystem::path& path) {
  return answer_chooser({}, path);
}

std::vector<std::string> DesktopWindow::shown_dialogs() {
  auto shown = run_tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "."}, tool_env(), 5s);
  Display* x = open_display(display_);
  if (!x) return {};
  std::vector<std::string> dialogs;
  std::istringstream ids(shown.out);
  for (std::string id; ids >> id;) {
    Window parent = 0;
    if (XGetTransientForHint(x, Window(std::stoul(id)), &parent) &&
        std::to_string(parent) == main_window_)
      dialogs.push_back(id);
  }
  XCloseDisplay(x);
  return dialogs;
}

bool DesktopWindow::answer_chooser(const std::vector<std::string>& keys,
                                   const std::filesystem::path& path) {
  auto env = tool_env();
  // The chooser is a window of its own, transient for the main one.
  auto deadline = Clock::now() + 30s;
  // The newest window over the main one: X hands out ids in increasing order.
  auto newest = [&] {
    std::string id;
    for (const auto& d : shown_dialogs())
      if (id.empty() || std::stoul(d) > std::stoul(id)) id = d;
    return id;
  };
  std::string dialog;
  while ((dialog = newest()).empty() && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
  if (dialog.empty()) return false;
  auto open = [&] {
    auto dialogs = shown_dialogs();
    return std::find(dialogs.begin(), dialogs.end(), dialog) != dialogs.end();
  };
  auto tool = [&](const std::vector<std::string>& argv) { return run_tool(argv, env, 20s).status == 0; };
  auto press = [&](const std::string& key) {
    return tool({"/usr/bin/xdotool", "key", "--clearmodifiers", key});
  };
  // Whether the field reads the path: all of it selected, and the selection read back once the
  // chooser has taken the keys.
  auto field_reads_path = [&] {
    if (!press("ctrl+a")) return false;
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(100ms))
      if (primary_selection(display_, 2s) == path.string()) return true;
    return false;
  };
  auto focused = [&] {
    return run_tool({"/usr/bin/xdotool", "getwindowfocus"}, env, 10s).out == dialog + "\n";
  };
  // A person confirms only what the field reads. A chooser that is still settling drops keys,
  // so the path is put into the field until it reads it; then Enter, and nothing is put in after
  // it: a chooser slow to take the path closes later, and a path given again meanwhile is cut in
  // two, the chooser taking the row selected in its list and the main window's composer the
  // rest, which it sends as a message on the next Enter. When the completion took the first
  // Enter, the field still reads the path and Enter is pressed again. The path is pasted, not
  // typed: keys the chooser takes late cannot mix with the next try. The keys that open the
  // field are pressed on every other try only, since Ctrl+L in a file chooser whose location
  // field has the focus hides the field.
  ClipboardOffer offer(display_, path.string());
  bool confirmed = false;
  int tries = 0;
  for (auto until = Clock::now() + 60s; Clock::now() < until;) {
    if (!open()) return true;
    std::this_thread::sleep_for(300ms);
    if (!tool({"/usr/bin/xdotool", "windowfocus", "--sync", dialog})) continue;
    if (!confirmed) {
      if (tries++ % 2 == 0)
        for (const auto& key : keys) press(key);
      press("ctrl+a");
      press("ctrl+v");
    }
    if (!field_reads_path() || !focused()) continue;
    press("Return");
    confirmed = true;
    // A chooser that took the path closes once the program has read what it needs.
    for (auto closed_by = Clock::now() + 3s; Clock::now() < closed_by && open();)
      std::this_thread::sleep_for(200ms);
  }
  return !open();
}

base::Result<std::string, std::string> DesktopWindow::command(std::string_view name,
                                                             std::string_view args,
                                                             std::chrono::milliseconds timeout) {
  return remote_->eval("return JSON.stringify(await window.__TAVRIN__.invoke(" +
                           app_lib::testing::PageSteps::quoted(name) + ", " + std::string(args) +
                           "));",
                       timeout);
}

bool DesktopWindow::screenshot(const std::filesystem::path& png) {
  return run_tool({"/usr/bin/import", "-display", display_, "-window", "root", png.string()},
                  tool_env(), 20s)
             .status == 0;
}

}  // namespace journeys
