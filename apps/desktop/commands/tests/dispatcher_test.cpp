// The dispatcher as the shell calls it: which names it takes, on which thread a command runs,
// and that every taken call is answered exactly once.
#include "app_lib/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "app_lib/app_status.h"
#include "app_lib/commands/command_table.h"
#include "call_support.h"
#include "state_support.h"

namespace app_lib::commands {
namespace {

using testing::call;

// Names are matched byte for byte: a capital letter, a trailing space or a changed last letter
// makes a name foreign. The name ending in "understatez" has the same length as the real one, 39
// characters, so comparing lengths or a prefix would not be enough to tell them apart.
TEST(Dispatcher, TakesEveryNameOfTheSetAndLeavesOthersToTheShell) {
  testing::ManagedState managed;
  PageCallHandler dispatcher = command_dispatcher(managed.app);
  const struct {
    std::string name;
    bool handled;
  } cases[] = {
      {"lock", true},
      {"Lock", false},
      {"lock ", false},
      {"abcde", false},
      {std::string(31, 'x'), false},
      {"acknowledge_identity_number_understatez", false},
      {"acknowledge_identity_number_understated", true},
      {"list_profiles", true},
  };
  for (const auto& c : cases) {
    auto reply = call(dispatcher, c.name);
    EXPECT_EQ(reply.handled, c.handled) << c.name;
    // Only a taken call owes an answer, so wait is called for those alone. The answer may be a
    // refusal, as no arguments are passed; just its presence is checked.
    if (c.handled) {
      EXPECT_TRUE(reply.wait().has_value()) << c.name;
    }
  }
}

// app_status, the first command of the page, from a fresh state root through the runtime.
TEST(Dispatcher, AppStatusAnswersFromTheRuntime) {
  testing::ManagedState managed;
  PageCallHandler dispatcher = command_dispatcher(managed.app);
  auto answer = call(dispatcher, "app_status").wait();
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->ok) << answer->text;
  // The text is parsed back into AppStatus, so the test depends on field values and not on the
  // exact JSON. The ASSERT after it stops the test before an empty optional is dereferenced.
  auto status = wire_json::from_json<AppStatus>(answer->text);
  ASSERT_TRUE(status.has_value()) << answer->text;
  EXPECT_FALSE(status->profile_exists);
  EXPECT_FALSE(status->unlocked);
}

// Rows of a table of the test's own, whose binders the test holds back or lets fail.
std::promise<void> g_release_first;
// The waiting side of g_release_first. It has no shared state until a test assigns it, and waiting
// on it before then is undefined, so a test that calls slow_async must set both globals first.
std::shared_future<void> g_first_released;

// Blocks the thread it runs on until the test releases it. Its row must therefore stay Async: on
// the caller's thread it would wait for a release that the same thread has yet to give.
void held_back(const Invocation& call) {
  g_first_released.wait();
  call.reply(std::string(R"("A")"));
}
void at_once(const Invocation& call) { call.reply(std::string(R"("B")")); }
// Leaves without replying, so the answer has to come from the dispatcher. The exception's own text
// does not appear in any of the answers expected below.
void throws(const Invocation&) { throw std::runtime_error("store vanished"); }
// Answers through its callback from a thread of its own, or drops the callback unanswered.
void answer_later(const AppHandle&, const std::string& id,
                  std::function<void(base::Result<std::string, std::string>)> done) {
  // Returning here destroys done uncalled; the caller is still owed an answer, and the test
  // expects "the command ended without an answer".
  if (id == "drop") return;
  // The id is copied and the callback moved into the thread, because both parameters may be gone
  // once this function has returned.
  std::thread([id, done = std::move(done)] {
    if (id == "bad") {
      done(base::fail(std::string("профиль не найден")));
    } else {
      // A result is sent as JSON, so id "p1" arrives as "p1!" with its quotes, while the failure
      // text above arrives bare.
      done(id + "!");
    }
  }).detach();
}

// Must be set before a where_ command is called, since the command compares its own thread with
// this one, possibly from another thread.
std::thread::id g_caller;
void on_callers_thread(const Invocation& call) {
  call.reply(std::string(std::this_thread::get_id() == g_caller ? "true" : "false"));
}

// The plain binders take the Invocation and reply themselves. The answers_later row goes through
// bind, which supplies the app, the "id" argument and a reply callback, so it also covers the
// reading of arguments.
constexpr CommandRow kTestRows[] = {
    {"slow_async", CommandKind::Async, Family::Session, &held_back},
    {"fast_async", CommandKind::Async, Family::Session, &at_once},
    {"throwing_sync", CommandKind::Sync, Family::Session, &throws},
    {"throwing_async", CommandKind::Async, Family::Session, &throws},
    {"throwing_inline", CommandKind::Inline, Family::Dispatcher, &throws},
    {"where_sync", CommandKind::Sync, Family::Session, &on_callers_thread},
    {"where_inline", CommandKind::Inline, Family::Dispatcher, &on_callers_thread},
    {"where_async", CommandKind::Async, Family::Session, &on_callers_thread},
    {"answers_later", CommandKind::Async, Family::Session,
     bind<&answer_later, App, Text<"id">, Reply>},
};

// Given to command_dispatcher as its lookup, so the tests see these rows and not the real
// commands. The returned pointer stays valid because the table has static storage; nullptr means
// the name has no row.
const CommandRow* find_test_row(std::string_view name) {
  for (const auto& row : kTestRows)
    if (row.name == name) return &row;
  return nullptr;
}

TEST(Dispatcher, SynchronousCommandsRunOnTheCallersThreadAndAsynchronousOnesOnTheRuntime) {
  g_caller = std::this_thread::get_id();
  AppHandle app = AppHandle::headless();
  PageCallHandler dispatcher = command_dispatcher(app, &find_test_row);
  for (auto [name, on_caller] : {std::pair{"where_sync", true}, std::pair{"where_inline", true},
                                 std::pair{"where_async", false}}) {
    auto reply = call(dispatcher, name);
    // Readiness is checked just for the two kinds that run on the caller's thread. The
    // asynchronous one may or may not have finished by now, so either expectation would depend on
    // timing.
    if (on_caller) {
      EXPECT_TRUE(reply.ready()) << name;  // answered before the handler returned
    }
    auto answer = reply.wait();
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_EQ(answer->text, on_caller ? "true" : "false") << name;
  }
}

TEST(Dispatcher, AsynchronousCallsAnswerInTheOrderTheyFinish) {
  // A promise can hand out its future once and be set once, so a fresh one is made here; otherwise
  // repeating the test in one process would throw.
  g_release_first = {};
  g_first_released = g_release_first.get_future().share();
  AppHandle app = AppHandle::headless();
  PageCallHandler dispatcher = command_dispatcher(app, &find_test_row);

  auto first = call(dispatcher, "slow_async");
  // This call is made while slow_async still holds its thread, so it can be answered only if the
  // runtime runs the two side by side.
  auto second = call(dispatcher, "fast_async");
  ASSERT_TRUE(first.handled && second.handled);
  auto b = second.wait();
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->text, R"("B")");
  // Free of timing: the first command cannot reply before set_value on the next line. Should an
  // assertion above end the test early, that line is not reached.
  EXPECT_FALSE(first.ready());
  g_release_first.set_value();
  auto a = first.wait();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->text, R"("A")");
}

TEST(Dispatcher, AFunctionThatAnswersLaterAnswersThroughItsCallbackOnce) {
  AppHandle app = AppHandle::headless();
  PageCallHandler dispatcher = command_dispatcher(app, &find_test_row);
  const struct {
    const char* args;
    bool ok;
    const char* text;
  } cases[] = {
      {R"({"id":"p1"})", true, R"("p1!")"},
      {R"({"id":"bad"})", false, "профиль не найден"},
      {R"({"id":"drop"})", false, "the command ended without an answer"},
      {"{}", false,
       "invalid args `id` for command `answers_later`: command answers_later missing required "
       "key id"},
  };
  for (const auto& c : cases) {
    auto answer = call(dispatcher, "answers_later", std::string(c.args)).wait();
    ASSERT_TRUE(answer.has_value()) << c.args;
    EXPECT_EQ(answer->ok, c.ok) << c.args;
    EXPECT_EQ(answer->text, c.text) << c.args;
  }
}

TEST(Dispatcher, ACommandThatThrowsIsAnsweredWithItsFailure) {
  AppHandle app = AppHandle::headless();
  PageCallHandler dispatcher = command_dispatcher(app, &find_test_row);
  const struct {
    const char* name;
    const char* text;
    bool before_return;
  } cases[] = {
      {"throwing_sync", "throwing_sync failed", true},
      {"throwing_inline", "throwing_inline failed", true},
      {"throwing_async", "throwing_async blocking task failed", false},
  };
  for (const auto& c : cases) {
    auto reply = call(dispatcher, c.name);
    // The asynchronous row is left out of this check because its failure is reported from the
    // runtime, before or after the handler returns. Its text differs too, with "blocking task" in
    // it.
    if (c.before_return) {
      EXPECT_TRUE(reply.ready()) << c.name;
    }
    auto answer = reply.wait();
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text, c.text);
  }
}

}  // namespace
}  // namespace app_lib::commands
