// The window's behaviour around the page, in the real shell under scripts/headless-session:
// its saved geometry across restarts, the panic-lock shortcut sent as real key presses, the
// tray icon as a desktop tray on the session bus sees it, media capture in the page, the
// permissions and connections the page is refused, and a page process that ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <thread>

#include <webkit2/webkit2.h>

#include "app_lib/shell/testing/shell_driver.h"
#include "app_lib/shell/web_view_media.h"
#include "app_lib/shell/testing/tray_watcher.h"
#include "app_lib/shell/testing/window_manager.h"
#include "messenger_app/testing/json_value.h"
#include "messenger_app/testing/profile_test_support.h"

namespace app_lib::testing {
namespace {

using messenger_app::testing::JsonValue;
using messenger_app::testing::TempDir;

// The value of a tray call, which must succeed.
template <class T>
T answer(base::Result<T, std::string> result) {
  EXPECT_TRUE(result.has_value()) << result.error();
  return result ? std::move(result).value() : T{};
}

class WindowBehaviourTest : public ::testing::Test {
 protected:
  std::filesystem::path state() const { return root_.path() / "state"; }
  void start() {
    driver_.emplace(DriverOptions{state(), {}});
    ASSERT_TRUE(driver_->started()) << driver_->start_error();
  }
  GtkWindow* window() { return GTK_WINDOW(driver_->shell().window("main")); }
  JsonValue page(std::string_view body, std::chrono::milliseconds limit = 5s) {
    auto value = driver_->eval(body, limit);
    EXPECT_TRUE(value.has_value()) << body << ": " << (value ? "" : value.error());
    return value ? JsonValue::parse(*value) : JsonValue();
  }
  void pump(std::chrono::milliseconds time) {
    driver_->pump_until([] { return false; }, time);
  }
  // Up to 20 s: other tests load the machine; a wait that is met returns at once.
  bool pump_until(const std::function<bool()>& done) { return driver_->pump_until(done, 20s); }
  // The window's content size and frame position as GTK reports them.
  std::vector<int> geometry() {
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(window(), &w, &h);
    gtk_window_get_position(window(), &x, &y);
    return {w, h, x, y};
  }
  std::string saved() {
    std::ifstream in(state() / "window.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  TrayWatcher::Wait pumping() {
    return [this] { pump(5ms); };
  }
  bool focused() { return gtk_window_is_active(window()); }
  // Back in front as a person sees it: visible, focused and not iconified. Without a window
  // manager the unmap of a hide can be read after the show that follows it; GDK takes that unmap
  // for an iconify until the show's own map arrives just behind it.
  bool brought_back() {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window()));
    return gtk_widget_get_visible(GTK_WIDGET(window())) && focused() && surface != nullptr &&
           !(gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
  }

  TempDir root_;
  std::optional<ShellDriver> driver_;
};

// The WebKit page processes this test process started, under a sandbox launcher or not.
std::vector<pid_t> page_processes() {
  std::multimap<pid_t, pid_t> children;
  std::map<pid_t, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    names[pid] = stat.substr(open + 1, close - open - 1);
    children.emplace(std::atoi(stat.c_str() + close + 4), pid);  // ") S ppid"
  }
  std::vector<pid_t> found, todo{::getpid()};
  while (!todo.empty()) {
    const pid_t parent = todo.back();
    todo.pop_back();
    for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
      todo.push_back(it->second);
      if (names[it->second].starts_with("WebKitWebProces")) found.push_back(it->second);
    }
  }
  return found;
}

TEST_F(WindowBehaviourTest, ThePageIsLoadedAgainWhenItsProcessEndsAndThenTheWindowOffersARestart) {
  start();
  GtkWidget* view = GTK_WIDGET(driver_->shell().web_view());
  auto page_back = [&] {
    return driver_->wait_until(
        "!window.before && document.readyState === 'complete' && "
        "document.body.innerText.trim().length > 0", 60s);
  };
  auto end_page = [&] {
    page("window.before = true; return null;");
    const auto pids = page_processes();
    ASSERT_FALSE(pids.empty()) << "no page process under this one";
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
  };

  // The first end: the window loads its page again by itself.
  end_page();
  ASSERT_TRUE(page_back()) << "the window stayed dead";
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window())), view);

  // The second: a plain message and a button that starts the page afresh.
  end_page();
  ASSERT_TRUE(pump_until([&] { return gtk_bin_get_child(GTK_BIN(window())) != view; }));
  GtkWidget* notice = gtk_bin_get_child(GTK_BIN(window()));
  std::vector<std::string> labels;
  GtkWidget* restart = nullptr;
  GList* parts = gtk_container_get_children(GTK_CONTAINER(notice));
  for (GList* part = parts; part; part = part->next) {
    GtkWidget* widget = GTK_WIDGET(part->data);
    if (GTK_IS_BUTTON(widget)) restart = widget;
    labels.emplace_back(GTK_IS_BUTTON(widget) ? gtk_button_get_label(GTK_BUTTON(widget))
                                               : gtk_label_get_text(GTK_LABEL(widget)));
  }
  g_list_free(parts);
  EXPECT_EQ(labels, (std::vector<std::string>{"Окно Tavrin перестало работать.", "Перезапустить"}));
  ASSERT_NE(restart, nullptr);
  EXPECT_TRUE(gtk_widget_get_mapped(restart)) << "the message is on screen";
  gtk_button_clicked(GTK_BUTTON(restart));
  ASSERT_TRUE(page_back());
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window())), view);
  EXPECT_TRUE(gtk_widget_get_mapped(view));

  // Started afresh, the page is loaded again once more after an end.
  end_page();
  ASSERT_TRUE(page_back());
}

TEST_F(WindowBehaviourTest, TheSavedGeometryIsRestoredWhereItCounts) {
  struct Case {
    std::optional<std::string> file;
    int w, h, x, y;  // -1: wherever the window was placed
  } cases[] = {
      {std::nullopt, 1320, 860, -1, -1},
      {R"({"w":319,"h":900})", 1320, 860, -1, -1},
      {R"({"w":1000.0,"h":700})", 1320, 860, -1, -1},
      {R"([1250,700])", 1320, 860, -1, -1},
      {"null", 1320, 860, -1, -1},
      {R"({"w":1250,"h":700})", 1250, 700, -1, -1},
      {R"({"x":-120,"y":0})", 1320, 860, -120, 0},
      {R"({"h":720,"w":1300,"x":40,"y":30})", 1300, 720, 40, 30},
      // The window's own minimum (1200 × 680) still holds for a smaller saved size.
      {R"({"w":320,"h":320})", 1200, 680, -1, -1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(state());
    if (c.file) {
      std::filesystem::create_directories(state());
      std::ofstream(state() / "window.json") << *c.file;
    }
    start();
    // A loaded machine may place the window late; the wait ends as soon as it is as expected.
    pump_until([&] {
      auto g = geometry();
      return g[0] == c.w && g[1] == c.h && (c.x == -1 || (g[2] == c.x && g[3] == c.y));
    });
    auto got = geometry();
    EXPECT_EQ(got[0], c.w) << c.file.value_or("(no file)");
    EXPECT_EQ(got[1], c.h) << c.file.value_or("(no file)");
    if (c.x != -1) {
      EXPECT_EQ(got[2], c.x) << *c.file;
      EXPECT_EQ(got[3], c.y) << *c.file;
    }
    driver_.reset();
  }
}

TEST_F(WindowBehaviourTest, EveryMoveResizeAndCloseIsSavedAndTheNextStartReadsIt) {
  start();
  // Shown at its configured size: the first placement is already saved.
  ASSERT_TRUE(pump_until([&] { return !saved().empty(); }));
  EXPECT_EQ(JsonValue::parse(saved())["w"], 1320);
  gtk_window_move(window(), 70, 50);
  ASSERT_TRUE(pump_until([&] { return saved() == R"({"h":860,"w":1320,"x":70,"y":50})"; })) << saved();
  gtk_window_resize(window(), 1240, 700);
  ASSERT_TRUE(pump_until([&] { return saved() == R"({"h":700,"w":1240,"x":70,"y":50})"; })) << saved();

  // A close request writes the file once more, even over a damaged one.
  std::ofstream(state() / "window.json") << "{";
  gtk_window_close(window());
  ASSERT_TRUE(pump_until([&] { return driver_->shell().window("main") == nullptr; }));
  EXPECT_EQ(saved(), R"({"h":700,"w":1240,"x":70,"y":50})");
  driver_.reset();

  start();
  const std::vector<int> restored{1240, 700, 70, 50};
  pump_until([&] { return geometry() == restored; });
  EXPECT_EQ(geometry(), restored);
}

TEST_F(WindowBehaviourTest, UnderAWindowManagerTheWindowKeepsItsSizeFromStartToStart) {
  WindowManager manager;
  ASSERT_TRUE(manager.started());
  std::vector<std::vector<int>> sizes;
  for (int run = 0; run < 3; ++run) {
    start();
    // Framed by the manager: the outer frame is taller than the content.
    GdkRectangle frame{};
    ASSERT_TRUE(pump_until([&] {
      GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window()));
      if (surface) gdk_window_get_frame_extents(surface, &frame);
      return WindowManager::managing() && frame.height > geometry()[1] && !saved().empty();
    })) << "run " << run << ": managing " << WindowManager::managing() << ", frame height "
        << frame.height << ", content height " << geometry()[1] << ", saved '" << saved() << "'";
    pump(300ms);
    auto g = geometry();
    sizes.push_back({g[0], g[1]});
    gtk_window_close(window());
    ASSERT_TRUE(pump_until([&] { return driver_->shell().window("main") == nullptr; }));
    driver_.reset();
  }
  EXPECT_EQ(sizes[1], sizes[0]) << saved();
  EXPECT_EQ(sizes[2], sizes[0]) << saved();
}

TEST_F(WindowBehaviourTest, ThePanicShortcutHidesTheWindowAndTellsThePageOnEachPress) {
  // A second shell in the process grabs the keys again and hears each press once.
  start();
  driver_.reset();
  start();
  page(R"(window.got = [];
          await window.__TAVRIN__.listen('global-panic-lock', (e) => got.push(e.payload));
          return null;)");
  ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window())));
  ASSERT_EQ(std::system("xdotool key ctrl+shift+l"), 0);
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window())); }));
  ASSERT_TRUE(driver_->wait_until("window.got.length === 1"));
  // The key's release did nothing more; another press while hidden tells the page again.
  pump(100ms);
  EXPECT_EQ(page("return window.got;"), JsonValue::parse("[null]"));
  ASSERT_EQ(std::system("xdotool key ctrl+shift+l"), 0);
  ASSERT_TRUE(driver_->wait_until("window.got.length === 2"));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window())));
  // Other keys with the same letter are not the shortcut.
  ASSERT_EQ(std::system("xdotool key ctrl+l shift+l"), 0);
  pump(200ms);
  EXPECT_EQ(page("return window.got.length;"), 2);
}

TEST_F(WindowBehaviourTest, TheTrayShowsTheIconAndBringsTheWindowBackOrEndsTheLoop) {
  TrayWatcher tray;
  ASSERT_TRUE(tray.started());
  start();
  ASSERT_TRUE(pump_until([&] { return tray.items().size() == 1; }));
  std::string item = tray.items()[0];
  EXPECT_EQ(answer(tray.item_text(item, "ToolTip", pumping())), "Tavrin Messenger");
  EXPECT_EQ(answer(tray.item_text(item, "Status", pumping())), "Active");
  EXPECT_EQ(answer(tray.icon_pixmap(item, pumping())), (std::vector<int>{64, 64, 64 * 64 * 4}));
  EXPECT_EQ(answer(tray.menu_labels(item, pumping())), (std::vector<std::string>{"Показать Tavrin", "Выход"}));

  // A click on the icon (Activate) brings back the window that the panic lock hid.
  ASSERT_EQ(std::system("xdotool key ctrl+shift+l"), 0);
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window())); }));
  ASSERT_TRUE(tray.activate(item, pumping()).has_value());
  ASSERT_TRUE(pump_until([&] { return brought_back(); }));

  // So does the menu's "show"; its "quit" ends the event loop.
  driver_->shell().hide();
  ASSERT_TRUE(tray.choose(item, "Показать Tavrin", pumping()).has_value());
  ASSERT_TRUE(pump_until([&] { return brought_back(); }));
  ASSERT_TRUE(tray.choose(item, "Выход", pumping()).has_value());
  pump(50ms);
  driver_->shell().run();  // returns at once: the loop was asked to end
  EXPECT_NE(driver_->shell().window("main"), nullptr);
}

TEST_F(WindowBehaviourTest, WithoutATrayOnTheBusTheWindowStillOpens) {
  start();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window())));
  // A tray that starts later learns of the icon.
  TrayWatcher tray;
  ASSERT_TRUE(tray.started());
  ASSERT_TRUE(pump_until([&] { return tray.items().size() == 1; }));
}

TEST_F(WindowBehaviourTest, ThePageCapturesMicrophoneAndCameraWithoutAPrompt) {
  start();
  // Starting the mock capture devices takes WebKit many seconds on a loaded machine.
  auto tracks = page(R"(
    const kinds = [];
    for (let i = 0; i < 2; ++i) {
      const stream = await navigator.mediaDevices.getUserMedia({audio: true, video: true});
      kinds.push(stream.getTracks().map((t) => t.kind).sort().join('+'));
      stream.getTracks().forEach((t) => t.stop());
    }
    return kinds;)",
                     60s);
  EXPECT_EQ(tracks, JsonValue({"audio+video", "audio+video"}));
}

// Only capture is ever granted: the page's asks for the location and for notifications are
// denied (a view that granted them would answer "granted" and a position or a failure to find
// one, not a refusal).
TEST_F(WindowBehaviourTest, ThePageIsDeniedEveryPermissionButCapture) {
  start();
  auto asked = page(R"(
    const location = await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
        () => resolve('granted'), (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : 'other ' + e.code),
        {timeout: 20000}));
    const notifications = await Notification.requestPermission();
    return [location, notifications];)",
                    30s);
  EXPECT_EQ(asked, JsonValue({"denied", "denied"}));
}

// The bridge needs no http origin: a fetch from the page to the old endpoint is refused by the
// policy and never reaches a listener on loopback port 80.
TEST_F(WindowBehaviourTest, ThePagesFetchToTheIpcHostReachesNoLoopbackListener) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(80);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0) {
    int error = errno;
    ::close(listener);
    GTEST_SKIP() << "loopback port 80 cannot be listened on here (" << std::strerror(error)
                 << "): the fetch is not tried";
  }
  start();
  auto outcome = page(R"(
    try { const r = await fetch('http://ipc.localhost/x'); return 'answered ' + r.status; }
    catch (e) { return 'refused'; })",
                      20s);
  EXPECT_EQ(outcome, "refused");
  pump(300ms);
  int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_LT(accepted, 0) << "the page connected to 127.0.0.1:80";
  if (accepted >= 0) ::close(accepted);
  ::close(listener);
}

// A page that is not the interface gets no microphone or camera from the preparation, where a
// view that grants everything would give it them.
TEST_F(WindowBehaviourTest, AForeignPageIsRefusedCapture) {
  start();  // GTK and the harness's main loop
  auto capture_in = [&](bool prepared) {
    // Capture starts only for a page on screen: the view in a window of its own.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    g_object_set(settings, "enable-mock-capture-devices", TRUE, nullptr);
    if (prepared) {
      prepare_web_view_media(view);
    } else {
      webkit_settings_set_enable_media_stream(settings, TRUE);
      g_signal_connect(view, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) {
                         webkit_permission_request_allow(r);
                         return TRUE;
                       }), nullptr);
    }
    webkit_web_view_load_html(view, "<p>elsewhere</p>", "http://127.0.0.1:9/");
    // A loaded machine takes its time: each pump ends as soon as its condition holds.
    driver_->pump_until([&] { return !webkit_web_view_is_loading(view); }, 60s);
    std::optional<std::string> outcome;
    const char* body = R"(try { const s = await navigator.mediaDevices.getUserMedia({audio: true});
                                s.getTracks().forEach((t) => t.stop()); return 'granted'; }
                          catch (e) { return e.name; })";
    webkit_web_view_call_async_javascript_function(
        view, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<std::optional<std::string>*>(data);
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          char* text = value ? jsc_value_to_string(value) : nullptr;
          *out = text ? text : "(failed)";
          g_free(text);
          if (value) g_object_unref(value);
        },
        &outcome);
    driver_->pump_until([&] { return outcome.has_value(); }, 60s);
    gtk_widget_destroy(window);
    return outcome.value_or("(timed out)");
  };
  EXPECT_EQ(capture_in(false), "granted");
  EXPECT_EQ(capture_in(true), "NotAllowedError");
}

}  // namespace
}  // namespace app_lib::testing
