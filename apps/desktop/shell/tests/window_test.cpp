// The real window and page, in process under scripts/headless-session: the interface served
// from memory under its policy, the bridge's commands, events and dialogs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "app_lib/app_state.h"
#include "app_lib/backup_commands.h"
#include "app_lib/build_info.h"
#include "app_lib/shell/automation_channel.h"
#include "app_lib/shell/shell_config.h"
#include "app_lib/shell/testing/shell_driver.h"
#include "messenger_app/testing/json_value.h"
#include "messenger_app/testing/profile_test_support.h"

namespace app_lib::testing {
namespace {

using messenger_app::testing::JsonValue;
using messenger_app::testing::TempDir;

class WindowTest : public ::testing::Test {
 protected:
  void start(PageCallHandler commands = {}) {
    driver_.emplace(DriverOptions{root_.path() / "state", std::move(commands)});
    ASSERT_TRUE(driver_->started()) << driver_->start_error();
  }
  // The page's answer to `body`, which must succeed.
  JsonValue page(std::string_view body) {
    auto value = driver_->eval(body);
    EXPECT_TRUE(value.has_value()) << body << ": " << (value ? "" : value.error());
    return value ? JsonValue::parse(*value) : JsonValue();
  }
  // What invoking `command` with `args` (script text) does in the page: {"ok", "value"}.
  JsonValue invoke(std::string_view command, std::string_view args) {
    return page("try { return {ok: true, value: await window.__TAVRIN__.invoke(" +
                JsonValue(std::string(command)).dump() + ", " + std::string(args) +
                ")}; } catch (e) { return {ok: false, value: e}; }");
  }

  TempDir root_;
  std::optional<ShellDriver> driver_;
};

TEST_F(WindowTest, ThePageLoadsAndAppStatusAnswersTheStatusOfAFreshRoot) {
  start();
  auto status = invoke("app_status", "{}");
  ASSERT_TRUE(status["ok"].boolean()) << status;
  auto expected = JsonValue::parse(R"({
    "identity_rotation_pending": false, "identity_keys_revoked": false,
    "identity_number_understated": false, "profile_exists": false, "unlocked": false,
    "password_protected": true, "version": "0.1.0-dev-alpha.4", "platform": "linux",
    "release_version": "0.3.0"})");
  expected.set("build_id", std::string(build_id()));
  EXPECT_EQ(status["value"], expected);

  // The state root, made for this run, and the web view's storage under it are private.
  for (const auto& dir : {root_.path() / "state", root_.path() / "state" / "webview"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_EQ(page("return document.title;"), "Tavrin Messenger");
  // The session starts locked, on the default profile in the state root.
  auto state = driver_->app().state<AppState>();
  auto backend = state->lock();
  EXPECT_TRUE(backend->locked());
  EXPECT_EQ(backend->profile_dir, root_.path() / "state");
}

TEST_F(WindowTest, AppStatusSeesAProfileWithoutAPasswordInTheStateRoot) {
  std::filesystem::create_directories(root_.path() / "state");
  std::ofstream(root_.path() / "state" / "profile.meta.json") << R"({"password_skipped": true})";
  std::ofstream(root_.path() / "state" / "messenger.db") << "";
  start();
  auto status = invoke("app_status", "{}");
  ASSERT_TRUE(status["ok"].boolean()) << status;
  EXPECT_EQ(status["value"]["profile_exists"], true);
  EXPECT_EQ(status["value"]["password_protected"], false);
  EXPECT_EQ(status["value"]["unlocked"], false);
}

// The program's own dispatcher behind the page: exact names, the shell's argument errors, rows
// not in this build and answers of every form, as the page receives them.
TEST_F(WindowTest, ThePagesCallsReachTheProgramsDispatcher) {
  start();
  struct Case {
    const char* command;
    const char* args;
    JsonValue expected;
  } cases[] = {
      {"lock", "{}", {{"ok", true}, {"value", nullptr}}},
      {"Lock", "{}", {{"ok", false}, {"value", "Command Lock not found"}}},
      {"account_kind", "undefined", {{"ok", true}, {"value", "private"}}},
      {"set_room_registered", "{id: 'x'}",
       {{"ok", false},
        {"value",
         "invalid args `registered` for command `set_room_registered`: command "
         "set_room_registered missing required key registered"}}},
      {"set_account_kind", "new Uint8Array([1])",
       {{"ok", false},
        {"value",
         "invalid args `kind` for command `set_account_kind`: command set_account_kind expected "
         "a value for key kind but the IPC call used a bytes payload"}}},
      {"registration_price", "{}",
       {{"ok", true},
        {"value", {{"open", 1}, {"private_light", 2}, {"private_max", 4}, {"currency", "TAV"}}}}},
      {"acknowledge_identity_keys_revoked", "{}", {{"ok", false}, {"value", "locked"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(c.command, c.args), c.expected) << c.command;
}

TEST_F(WindowTest, ThePageIsServedUnderItsPolicyAndTheThemeScriptRuns) {
  start();
  // The theme script is inline: it runs only because its hash is in the policy.
  EXPECT_EQ(page("return document.documentElement.dataset.theme;"), "dark");
  auto served = page(R"(
    const r = await fetch('/index.html');
    return [r.status, r.headers.get('content-security-policy'), r.headers.get('content-type')];)");
  EXPECT_EQ(served, JsonValue({200, content_security_policy(), "text/html; charset=utf-8"}));

  // Script text that the policy does not list is refused: eval, and an inline script element.
  EXPECT_EQ(page("try { eval('1'); return 'ran'; } catch (e) { return e.name; }"), "EvalError");
  page(R"(const s = document.createElement('script');
          s.textContent = 'window.injected = true;';
          document.head.appendChild(s);
          return null;)");
  EXPECT_EQ(page("return window.injected === true;"), false);
}

TEST_F(WindowTest, AnUnknownPathAnswersTheBootPage) {
  start();
  auto answer = page(R"(
    const r = await fetch('/no/such/screen?x=1');
    const text = await r.text();
    return [r.status, r.headers.get('content-type'), text.includes('aria-label="Загрузка Tavrin"'),
            r.headers.get('content-security-policy') !== null];)");
  EXPECT_EQ(answer, JsonValue({200, "text/html; charset=utf-8", true, true}));
  auto style = page("const r = await fetch('/favicon.svg'); return r.headers.get('content-type');");
  EXPECT_EQ(style, "image/svg+xml");
}

TEST_F(WindowTest, AScreenLoadsItsModuleAndStyleSheetOnceWhenFirstOpened) {
  start();
  auto loaded = page(R"(
    const page = (await import(document.querySelector('script[type=module]').src)).default;
    const sheets = () => [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.href);
    const before = sheets();
    const first = await page.lazyScreens.devices();
    const again = await page.lazyScreens.devices();
    const probe = document.createElement('div');
    probe.className = 'devices-screen';
    document.body.appendChild(probe);
    const display = getComputedStyle(probe).display;
    probe.remove();
    const added = sheets().filter((h) => !before.includes(h));
    return [first === again, typeof first.mount, added.length, /DevicesAdapter-[\w-]{8}\.css$/.test(added[0]),
            display];)");
  EXPECT_EQ(loaded, JsonValue({true, "function", 1, true, "flex"}));
}

TEST_F(WindowTest, CommandsReachTheHandlerAndAnswerThePage) {
  ScriptedCore core;
  core.answer("list_chats", R"([{"id":"c1"}])");
  core.answer("set_profile", "null");
  core.refuse("unlock", "неверный пароль");
  start(core.handler());

  struct Case {
    const char* command;
    const char* args;
    JsonValue expected;
  } cases[] = {
      {"list_chats", "{limit: 5}", {{"ok", true}, {"value", {{{"id", "c1"}}}}}},
      {"set_profile", "undefined", {{"ok", true}, {"value", nullptr}}},
      {"unlock", "{password: 'x'}", {{"ok", false}, {"value", "неверный пароль"}}},
      {"lock ", "{}", {{"ok", false}, {"value", "Command lock  not found"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(c.command, c.args), c.expected) << c.command;

  auto bytes = invoke("send_voice", "new Uint8Array([0, 7, 255])");
  EXPECT_EQ(bytes["value"], "Command send_voice not found");
  auto calls = core.calls();
  std::erase_if(calls, [](const auto& c) { return c.name == "app_status"; });  // the page's own
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(JsonValue::parse(calls[0].args_json), JsonValue({{"limit", 5}}));
  EXPECT_EQ(calls[1].args_json, "{}");
  EXPECT_EQ(calls[4].bytes, (base::Bytes{0, 7, 255}));
  EXPECT_TRUE(calls[4].args_json.empty());
}

TEST_F(WindowTest, AnswersFromOtherThreadsReachThePageInTheirOwnOrder) {
  // "slow", asked first, is answered only once "fast" has been: a head start in time would be
  // no order at all on a machine that stalls one thread past it.
  auto fast_answered = std::make_shared<std::promise<void>>();
  std::shared_future<void> after_fast = fast_answered->get_future().share();
  start([fast_answered, after_fast](PageCall& call) {
    std::thread([fast_answered, after_fast, name = call.name,
                 responder = std::move(call.responder)]() mutable {
      if (name == "slow") after_fast.wait_for(std::chrono::seconds(20));
      responder.resolve(JsonValue(name).dump());
      if (name == "fast") fast_answered->set_value();
    }).detach();
    return true;
  });
  auto order = page(R"(
    const seen = [];
    const slow = window.__TAVRIN__.invoke('slow', {}).then((v) => seen.push(v));
    const fast = window.__TAVRIN__.invoke('fast', {}).then((v) => seen.push(v));
    await Promise.all([slow, fast]);
    return seen;)");
  EXPECT_EQ(order, JsonValue({"fast", "slow"}));
}

TEST_F(WindowTest, ACallThatIsNeverAnsweredIsRejectedRatherThanLeftWaiting) {
  start([](PageCall& call) {
    PageCall taken = std::move(call);  // dropped here without an answer
    return true;
  });
  EXPECT_EQ(invoke("poll_events", "{}"),
            JsonValue({{"ok", false}, {"value", "the command ended without an answer"}}));
}

TEST_F(WindowTest, EventsReachThePagesListenersUntilTheyUnlisten) {
  start();
  page(R"(window.got = [];
          window.stop = await window.__TAVRIN__.listen('global-panic-lock', (e) => got.push(e));
          return null;)");
  driver_->shell().emit("global-panic-lock", R"({"why":"shortcut"})");
  ASSERT_TRUE(driver_->wait_until("window.got.length === 1"));
  EXPECT_EQ(page("return window.got;"),
            JsonValue::parse(R"([{"event":"global-panic-lock","payload":{"why":"shortcut"}}])"));
  page("window.stop(); return null;");
  driver_->shell().emit("global-panic-lock", "null");
  driver_->shell().emit("other", "null");
  page("await new Promise((r) => setTimeout(r, 50)); return null;");
  EXPECT_EQ(page("return window.got.length;"), 1);
}

TEST_F(WindowTest, FileDialogsAnswerThePathOrNull) {
  start();
  driver_->dialogs().queue(R"("/home/u/backup.tavbak")");
  EXPECT_EQ(page("return await window.__TAVRIN__.dialog.open({title: 'Файл', "
                 "filters: [{name: 'Backup', extensions: ['tavbak']}]});"),
            "/home/u/backup.tavbak");
  EXPECT_EQ(page("return await window.__TAVRIN__.dialog.save({defaultPath: 'x.tavbak'});"),
            nullptr);  // nothing queued: as if cancelled
  const auto& requests = driver_->dialogs().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].mode, DialogRequest::Mode::Open);
  EXPECT_EQ(JsonValue::parse(requests[0].options_json)["filters"][0]["extensions"][0], "tavbak");
  EXPECT_EQ(requests[1].mode, DialogRequest::Mode::Save);
}

// The page reaches a plain file only through the dialog: the image the open dialog returned is
// read, the same image named by the page without the dialog is not, and a path the save dialog
// returned is not one the open dialog did.
TEST_F(WindowTest, ThePageReadsOnlyTheFilesTheDialogReturned) {
  start();
  const auto picked = root_.path() / "picked.png", other = root_.path() / "other.png";
  for (const auto& path : {picked, other})
    std::ofstream(path, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8);
  driver_->dialogs().queue(JsonValue(picked.string()).dump());
  driver_->dialogs().queue(JsonValue(other.string()).dump());
  EXPECT_EQ(page("return await window.__TAVRIN__.dialog.open({});"), picked.string());
  auto read = [&](const std::filesystem::path& path) {
    return invoke("read_image_data_url", "{path: " + JsonValue(path.string()).dump() + "}");
  };
  EXPECT_EQ(read(picked), JsonValue({{"ok", true}, {"value", "data:image/png;base64,iVBORw0KGgo="}}));
  EXPECT_EQ(read(other), JsonValue({{"ok", false}, {"value", "файл не выбран в диалоге"}}));
  // A backup to restore likewise: a file the open dialog did not return is not even read.
  auto restore = [&](const std::filesystem::path& path) {
    return invoke("restore_profile", "{backupPath: " + JsonValue(path.string()).dump() +
                                         ", password: 'long enough', network: 'testnet'}");
  };
  EXPECT_EQ(restore(other), JsonValue({{"ok", false}, {"value", "файл не выбран в диалоге"}}));
  EXPECT_EQ(restore(picked), JsonValue({{"ok", false}, {"value", std::string(kRestoreNeedsOpenIdentity)}}));
  EXPECT_EQ(page("return await window.__TAVRIN__.dialog.save({});"), other.string());
  EXPECT_EQ(read(other), JsonValue({{"ok", false}, {"value", "файл не выбран в диалоге"}}));
  EXPECT_TRUE(driver_->app().state<AppState>()->picked_files().picked(PickedFiles::Dialog::Save,
                                                                      other.string()));
}

// The language and the theme the page chose are kept by the shell in "interface.json" and are
// in the page's storage at the next start, also when the web view never wrote its own storage.
TEST_F(WindowTest, TheShellKeepsTheInterfaceChoicesForTheNextStart) {
  start();
  auto remember = [&](std::string_view key, std::string_view value) {
    return page("return await window.__TAVRIN__.remember(" + JsonValue(std::string(key)).dump() +
                ", " + JsonValue(std::string(value)).dump() + ");");
  };
  EXPECT_EQ(remember("tavrin-lang", "en"), true);
  EXPECT_EQ(remember("tavrin-theme", "dark"), true);
  EXPECT_EQ(remember("tavrin-lang", "en\");alert(1);//"), false);
  EXPECT_EQ(remember("tavrin-wallet-seed", "abc"), false);
  driver_.reset();
  std::filesystem::remove_all(root_.path() / "state" / "webview");

  start();
  EXPECT_EQ(page("return [localStorage.getItem('tavrin-lang'), localStorage.getItem('tavrin-theme'),"
                 " localStorage.getItem('tavrin-wallet-seed'), document.documentElement.lang];"),
            JsonValue({"en", "dark", nullptr, "en"}));
  EXPECT_TRUE(driver_->wait_until("document.body.innerText.includes('Continue')"));
  // A choice made in this run wins over the one the shell read at its start.
  page("localStorage.setItem('tavrin-lang', 'ru'); await window.__TAVRIN__.remember('tavrin-lang', 'ru');"
       " location.reload(); return null;");
  EXPECT_TRUE(driver_->wait_until("document.documentElement.lang === 'ru' && "
                                  "document.body.innerText.includes('Продолжить')"));
}

TEST_F(WindowTest, TheMainFrameStaysOnTheInterface) {
  start();
  page("location.href = 'http://127.0.0.1:9/'; return null;");
  page("window.open('http://127.0.0.1:9/'); await new Promise((r) => setTimeout(r, 100)); return null;");
  EXPECT_EQ(page("return location.href;"), "tavrin://localhost/index.html");
  EXPECT_EQ(page("return typeof window.__TAVRIN__.invoke;"), "function");
}

TEST_F(WindowTest, TheWebViewPlaysMediaAndDeniesNotificationPermission) {
  start();
  auto* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(driver_->shell().web_view()));
  EXPECT_TRUE(webkit_settings_get_enable_media_stream(settings));
  EXPECT_TRUE(webkit_settings_get_enable_mediasource(settings));
  // Desktop notifications are the core's, never the page's.
  EXPECT_EQ(page("return await Notification.requestPermission();"), "denied");
}

TEST_F(WindowTest, ClosingTheWindowEndsTheEventLoop) {
  start();
  auto* window = GTK_WINDOW(driver_->shell().window("main"));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(driver_->shell().window("other"), nullptr);
  EXPECT_STREQ(gtk_window_get_title(window), "Tavrin Messenger");
  g_idle_add(
      [](gpointer w) -> gboolean {
        gtk_window_close(GTK_WINDOW(w));
        return G_SOURCE_REMOVE;
      },
      window);
  driver_->shell().run();  // returns once the window is gone
  EXPECT_EQ(driver_->shell().window("main"), nullptr);
}

// The journeys' way into another process's page: asked for by TAVRIN_AUTOMATION=1 only, and in a
// developer build only (a release build refuses it), a socket of the user's alone,
// each line a script run in the page and answered on one line.
TEST_F(WindowTest, TheAutomationChannelRunsScriptsInThePageForItsUserOnly) {
  const struct {
    const char* value;  // null: unset
    bool release;
    bool opens;
    bool refused;
  } settings[] = {{nullptr, false, false, false}, {"0", false, false, false},
                  {"yes", false, false, false},   {"", false, false, false},
                  {"1", false, true, false},      {nullptr, true, false, false},
                  {"0", true, false, false},      {"1", true, false, true}};
  for (const auto& setting : settings) {
    if (setting.value) {
      setenv("TAVRIN_AUTOMATION", setting.value, 1);
    } else {
      unsetenv("TAVRIN_AUTOMATION");
    }
    const AutomationChoice choice = choose_automation(setting.release);
    const std::string shown = (setting.value ? setting.value : "unset") +
                              std::string(setting.release ? ", release" : ", developer");
    EXPECT_EQ(choice.open, setting.opens) << shown;
    EXPECT_EQ(choice.refused, setting.refused) << shown;
  }
  unsetenv("TAVRIN_AUTOMATION");

  start();
  const auto socket_path = root_.path() / "state" / "automation.sock";
  auto channel = open_automation_channel(driver_->shell(), root_.path() / "state");
  ASSERT_TRUE(channel.has_value()) << channel.error();
  struct stat st {};
  ASSERT_EQ(::stat(socket_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A client on a thread of its own, while this thread runs the window's loop.
  std::string answers;
  bool done = false;
  std::thread client([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string requests = "\"return 6 * 7;\"\nnot a string\n\"throw new Error('no');\"\n";
      (void)!::write(fd, requests.data(), requests.size());
      char buffer[4096];
      while (std::count(answers.begin(), answers.end(), '\n') < 3) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        answers.append(buffer, size_t(n));
      }
    }
    ::close(fd);
    done = true;
  });
  driver_->pump_until([&] { return done; }, std::chrono::seconds(20));
  client.join();
  EXPECT_EQ(answers,
            "{\"ok\":true,\"value\":\"42\"}\n"
            "{\"ok\":false,\"error\":\"a request is one JSON string\"}\n"
            "{\"ok\":false,\"error\":\"Error: no\"}\n");

  channel->reset();
  EXPECT_FALSE(std::filesystem::exists(socket_path));
}

}  // namespace
}  // namespace app_lib::testing
