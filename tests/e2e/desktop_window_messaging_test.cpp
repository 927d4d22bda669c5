// Two profiles talking through the interface: each unlocked with its real messaging worker behind
// the program's own command table, each in a window of its own in this process, and a real relay
// process on loopback. A writes in the composer; B's page fetches the text on its own fetch
// cycle and shows it as a contact request; B accepts it in the requests view and answers from
// the composer; A's open conversation shows the answer, and the text A sent ends delivered.
// A voice note recorded from WebKit's stand-in microphone in A's window plays in B's. A file A
// picks that cannot be read when it is sent is a failed row under its name that says why.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app_lib/commands/dispatcher.h"
#include "app_lib/conversations/chat_list.h"
#include "app_lib/picked_files.h"
#include "app_lib/shell/testing/shell_driver.h"
#include "desktop_people.h"
#include "messenger_app/testing/json_value.h"

namespace e2e {
namespace {

using app_lib::testing::ShellDriver;
using messenger_app::testing::json_quoted;
using messenger_app::testing::JsonValue;
using namespace std::chrono_literals;

// The core's fetch cycle runs every 3 to 13 s; a delivery takes a cycle at each end.
constexpr auto kDelivery = 90s;

// The window of one unlocked profile, its page calls answered by the program's command table
// over that profile's application handle.
class Window {
 public:
  Window(const std::filesystem::path& state_root, const DesktopSide& side)
      : driver_(app_lib::testing::DriverOptions{state_root,
                                                app_lib::commands::command_dispatcher(side.app)}) {}

  ShellDriver& driver() { return driver_; }
  std::string js(const std::string& body) {
    auto value = driver_.eval(body, 10s);
    return value ? *value : "error: " + value.error();
  }
  bool wait(const std::string& condition, std::chrono::milliseconds limit = 20s) {
    return driver_.wait_until(condition, limit);
  }
  void click(const std::string& selector) {
    const std::string element = "document.querySelector(" + json_quoted(selector) + ")";
    ASSERT_TRUE(wait(element)) << selector;
    js(element + ".click(); return null;");
  }
  // Types into the composer as a person would, so that the page sees an input event, and sends.
  void write(const std::string& text) {
    const std::string field = "document.querySelector('[data-role=composer-field]')";
    ASSERT_TRUE(wait(field + " && !" + field + ".disabled"))
        << js("return document.querySelector('[data-role=composer-hint]')?.textContent ?? null;");
    js("const f = " + field + "; f.focus(); f.value = " + json_quoted(text) +
       "; f.dispatchEvent(new Event('input', {bubbles: true})); return null;");
    ASSERT_TRUE(wait("!document.querySelector('[data-action=send]').disabled"));
    click("[data-action=send]");
  }
  // The texts of the open conversation's messages, oldest first.
  JsonValue texts() {
    return JsonValue::parse(
        js("return [...document.querySelectorAll('[data-role=message] [data-role=message-text]')]"
           ".map((e) => e.textContent);"));
  }

 private:
  ShellDriver driver_;
};

class DesktopWindowMessaging : public DesktopPeople {
 protected:
  DesktopWindowMessaging() { fetch_cycles_ = true; }

  // Opens the window of `side`, which shows the chats section of its unlocked profile.
  std::unique_ptr<Window> show(const DesktopSide& side, const std::string& name) {
    auto window = std::make_unique<Window>(root() / (name + "-window"), side);
    EXPECT_TRUE(window->driver().started()) << window->driver().start_error();
    EXPECT_TRUE(window->wait("document.querySelector('.chats[data-section=chats]')", 30s));
    return window;
  }

  // A's first text, written in A's window, reaches B's window as a contact request that B
  // accepts; both windows are left with the conversation open.
  void meet() {
    DesktopSide& alice_side = open("alice", 3);
    DesktopSide& bob_side = open("bob", 5);
    // A knows B's mailbox (as a contact card would give it); B knows nothing of A yet.
    ASSERT_EQ(MUST(app_lib::open_chat(*alice_side.state, "bob", bob_side.mailbox)), "bob");
    alice_ = show(alice_side, "alice");
    bob_ = show(bob_side, "bob");

    alice_->click("[data-role=chat-row][data-id=bob]");
    ASSERT_TRUE(alice_->wait("document.querySelector('[data-role=conversation][data-id=bob]')"));
    alice_->write("привет, Боб <b>!</b>");
    // The echo shows at once; the history's own row takes its place.
    ASSERT_TRUE(alice_->wait("document.querySelectorAll('[data-role=message]').length === 1"));
    EXPECT_EQ(alice_->texts(), JsonValue({"привет, Боб <b>!</b>"}));

    // B's fetch cycle brings the text in as a contact request.
    ASSERT_TRUE(bob_->wait(
        "document.querySelector('[data-role=request-count]')?.textContent === '1'", kDelivery))
        << bob_->js("return document.querySelector('.chats')?.textContent ?? null;");
    bob_->click("[data-action=requests]");
    bob_->click("[data-role=request] [data-action=accept]");
    // The acceptance is the worker's job, queued behind whatever round of the relay it is in.
    ASSERT_TRUE(bob_->wait("document.querySelector('[data-role=requests-empty]')", kDelivery))
        << bob_->js("return document.querySelector('.chats')?.textContent ?? null;");
    const std::string request =
        bob_->js("return document.querySelector('[data-role=chat-row]')?.dataset.id ?? null;");
    ASSERT_NE(request, "null");
    bob_->click("[data-role=chat-row][data-id=" + JsonValue::parse(request).text() + "]");
    ASSERT_TRUE(bob_->wait("document.querySelectorAll('[data-role=message]').length === 1"));
    EXPECT_EQ(bob_->texts(), JsonValue({"привет, Боб <b>!</b>"}));
  }

  void TearDown() override {
    alice_.reset();
    bob_.reset();
  }

  std::unique_ptr<Window> alice_;
  std::unique_ptr<Window> bob_;
};

TEST_F(DesktopWindowMessaging, TwoProfilesInTwoWindowsExchangeATextThroughTheRelay) {
  ASSERT_NO_FATAL_FAILURE(meet());
  bob_->write("здравствуй, Алиса");
  ASSERT_TRUE(bob_->wait("document.querySelectorAll('[data-role=message]').length === 2"));

  // A's open conversation shows the answer under its own text, and nothing became markup.
  ASSERT_TRUE(
      alice_->wait("document.querySelectorAll('[data-role=message]').length === 2", kDelivery))
      << alice_->texts().dump();
  EXPECT_EQ(alice_->texts(), JsonValue({"привет, Боб <b>!</b>", "здравствуй, Алиса"}));
  EXPECT_EQ(alice_->js("return document.querySelectorAll('.conversation b').length;"), "0");
  // B's acceptance let its receipt go back: A's text ends delivered to B's device.
  ASSERT_TRUE(alice_->wait(
      "document.querySelector('.message.out [data-role=delivery]')?.dataset.state === 'delivered'",
      kDelivery))
      << alice_->js(
             "return document.querySelector('.message.out [data-role=delivery]')?.dataset.state ?? "
             "null;");
}

TEST_F(DesktopWindowMessaging, AVoiceNoteRecordedInOneWindowPlaysInTheOther) {
  ASSERT_NO_FATAL_FAILURE(meet());
  // WebKit's stand-in microphone gives a tone, recorded for about two seconds and sent as WAV.
  // A loaded machine starts the capture late: the note may come out shorter than the wait.
  alice_->click("[data-action=voice-start]");
  ASSERT_TRUE(alice_->wait("document.querySelector('[data-role=recorder][data-state=recording]')"))
      << alice_->js(
             "return document.querySelector('[data-role=voice-notice]')?.textContent ?? null;");
  alice_->driver().pump_until([] { return false; }, 2500ms);
  alice_->click("[data-action=voice-send]");
  ASSERT_TRUE(alice_->wait("document.querySelector('.message.out [data-type=voice]')", 30s))
      << alice_->js(
             "return JSON.stringify((await import(document.querySelector('script[type=module]')"
             ".src)).default.events.get().sendFail);");
  // A's own note reads as a voice message, with nothing of the stored descriptor as its text.
  EXPECT_EQ(alice_->js("return document.querySelector('.message.out [data-type=voice] "
                       "[data-role=attachment-name]').textContent;"),
            "\"Голосовое сообщение\"");
  EXPECT_EQ(alice_->texts(), JsonValue({"привет, Боб <b>!</b>"}));

  ASSERT_TRUE(
      bob_->wait("document.querySelector('.message.in "
                 "[data-role=attachment][data-type=voice][data-state=ready]')",
                 kDelivery))
      << bob_->js("return document.querySelector('.conversation')?.textContent ?? null;");
  // The player shows with the row, without a press.
  ASSERT_TRUE(bob_->wait(
      "/^00:00 \\/ 00:0[1-4]$/.test(document.querySelector('[data-role=voice-clock]')?.textContent "
      "?? '')",
      30s))
      << bob_->js(
             "return document.querySelector('.message.in [data-role=attachment]')?.textContent ?? "
             "null;")
      << "duration: "
      << bob_->js("return document.querySelector('[data-role=voice-player] input')?.max ?? null;");
}

// A file picked in the open dialog that cannot be read when it is sent (deleted since the pick,
// or a folder) leaves a "Не отправлено" row under its name, with its retry and delete, and a
// card that says the file could not be read; "Повторить" on the row shows that card again; the
// chat list's preview is that row, and after the row is deleted the one before it.
TEST_F(DesktopWindowMessaging, AFileThatCannotBeReadIsAFailedRowUnderItsNameAndSaysWhy) {
  DesktopSide& alice_side = open("alice", 3);
  DesktopSide& bob_side = open("bob", 5);
  ASSERT_EQ(MUST(app_lib::open_chat(*alice_side.state, "bob", bob_side.mailbox)), "bob");
  alice_ = show(alice_side, "alice");
  alice_->click("[data-role=chat-row][data-id=bob]");
  ASSERT_TRUE(alice_->wait("document.querySelector('[data-role=conversation][data-id=bob]')"));
  ASSERT_TRUE(alice_->wait("!document.querySelector('[data-action=attach]')?.disabled"));

  const std::filesystem::path folder = root() / "Документы";
  const std::filesystem::path notes = root() / "notes.bin";
  std::filesystem::create_directories(folder);
  std::ofstream(notes, std::ios::binary) << "notes";
  const std::string newest_out = "[data-role=message]:nth-last-child(1 of .message.out)";
  const std::string preview =
      "document.querySelector('[data-role=chat-row][data-id=bob] [data-role=chat-preview]')"
      "?.textContent";
  // The person picks `path` in the dialog; `before_send` runs between the pick and the send.
  auto attach = [&](const std::filesystem::path& path, const std::function<void()>& before_send,
                    const std::string& name, size_t rows) {
    SCOPED_TRACE(name);
    // The dialog's answer, as the program's own dialog records it for the send.
    alice_side.state->picked_files().remember(app_lib::PickedFiles::Dialog::Open, path.string());
    alice_->driver().dialogs().queue(json_quoted(path.string()));
    before_send();
    alice_->click("[data-action=attach]");
    ASSERT_TRUE(alice_->wait(
        "document.querySelector('[data-role=send-card][data-code=fileUnreadable] "
        "[data-role=send-card-text]')?.textContent.includes('«" + name + "»')"))
        << alice_->js(
               "return document.querySelector('[data-role=send-card]')?.textContent ?? null;");
    EXPECT_EQ(
        alice_->js("return document.querySelector('[data-role=send-card-title]').textContent;"),
        "\"Файл не читается\"");
    ASSERT_TRUE(alice_->wait("document.querySelectorAll('[data-role=message]').length === " +
                             std::to_string(rows)));
    EXPECT_EQ(alice_->js("return document.querySelector('" + newest_out +
                         " [data-role=attachment-name]')?.textContent.trim() ?? null;"),
              json_quoted(name));
    EXPECT_EQ(alice_->js("return document.querySelector('" + newest_out +
                         "').textContent.includes('Не отправлено');"),
              "true");
    EXPECT_EQ(alice_->js("return [...document.querySelectorAll('" + newest_out +
                         " [data-role=failed-actions] button')].map((b) => b.dataset.action)"
                         ".join(' ');"),
              "\"message-retry message-delete\"");
    EXPECT_TRUE(alice_->wait(preview + " === " + json_quoted("Вы: 📎 " + name), 30s))
        << alice_->js("return " + preview + " ?? null;");
  };
  attach(folder, [] {}, "Документы", 1);
  attach(notes, [&] { std::filesystem::remove(notes); }, "notes.bin", 2);

  // "Повторить" on the row, with the first card put away: the file still cannot be read, and
  // the same card names it again over the one row.
  alice_->click("[data-action=send-card-dismiss]");
  ASSERT_TRUE(alice_->wait("!document.querySelector('[data-role=send-card]')"));
  alice_->click(newest_out + " [data-action=message-retry]");
  ASSERT_TRUE(alice_->wait(
      "document.querySelector('[data-role=send-card][data-code=fileUnreadable] "
      "[data-role=send-card-text]')?.textContent.includes('«notes.bin»')"))
      << alice_->js("return document.querySelector('[data-role=send-card]')?.textContent ?? "
                    "document.querySelector('" + newest_out + "').textContent;");
  EXPECT_EQ(alice_->js("return document.querySelectorAll('[data-role=message]').length;"), "2");
  EXPECT_EQ(alice_->js("return document.querySelector('" + newest_out +
                       " [data-role=attachment-name]')?.textContent.trim() ?? null;"),
            "\"notes.bin\"");

  alice_->click(newest_out + " [data-action=message-delete]");
  ASSERT_TRUE(alice_->wait("document.querySelectorAll('[data-role=message]').length === 1"));
  EXPECT_TRUE(alice_->wait(preview + " === 'Вы: 📎 Документы'", 30s))
      << alice_->js("return " + preview + " ?? null;");
}

}  // namespace
}  // namespace e2e
