// The end of the session once the window has closed, over a real SQLCipher profile and the
// program's command dispatcher behind the shell's count of page calls: what the page dispatched
// before the close is done before the session locks, and a command that does not finish holds
// the exit only for its limit.
#include "app_lib/shell/session_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <thread>

#include "app_lib/commands/dispatcher.h"
#include "call_support.h"
#include "conversation_profile.h"

namespace app_lib {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SessionEnd : public testing::ConversationProfile {
 protected:
  commands::testing::Reply page_call(const std::string& name, const std::string& args) {
    return commands::testing::call(page_calls, name, args);
  }

  CallsInFlight calls;
  // The program's dispatcher as the shell hands it page calls.
  PageCallHandler page_calls = calls.counting(commands::command_dispatcher(app));
};

TEST_F(SessionEnd, AChatOpenedRightBeforeTheCloseIsMarkedReadBeforeTheSessionLocks) {
  thread("alice");
  message("alice", "m1", "in", "hi");
  // Every thread of the blocking pool is busy when the person opens the chat and closes the
  // window, so the command has not yet reached the store when the close begins.
  const size_t pool = RuntimeOptions{}.blocking_threads;
  std::latch busy{std::ptrdiff_t(pool)};
  std::promise<void> go_on;
  std::shared_future<void> free = go_on.get_future().share();
  for (size_t i = 0; i < pool; ++i)
    app.post_blocking([&busy, free] {
      busy.count_down();
      free.wait();
    });
  busy.wait();
  const commands::testing::Reply marked = page_call("mark_read", R"({"chatId":"alice"})");
  ASSERT_TRUE(marked.handled);

  std::jthread closing([&] { end_session(app, calls, 60s, 60s); });
  std::this_thread::sleep_for(100ms);
  go_on.set_value();
  closing.join();
  const std::optional<Responder::Answer> answer = marked.wait();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->text;
  EXPECT_EQ(answer->text, "true");
  EXPECT_TRUE(backend().locked());

  // Started again, the chat reads read.
  open_profile();
  const std::optional<Responder::Answer> chats = page_call("list_chats", "{}").wait();
  ASSERT_TRUE(chats && chats->ok);
  EXPECT_NE(chats->text.find(R"("chat_id":"alice")"), std::string::npos) << chats->text;
  EXPECT_NE(chats->text.find(R"("unread":0,)"), std::string::npos) << chats->text;
}

TEST_F(SessionEnd, TheCloseWaitsForACommandThatDoesNotAnswerOnlyForItsLimit) {
  // Nothing at work: the session locks at once.
  Clock::time_point began = Clock::now();
  end_session(app, calls, 60s, 60s);
  EXPECT_LT(Clock::now() - began, 30s);
  EXPECT_TRUE(backend().locked());

  // A command stuck on the network: the session locks once the limit has passed.
  open_profile();
  std::optional<Responder> stuck;
  PageCallHandler network = calls.counting([&](PageCall& call) {
    stuck.emplace(std::move(call.responder));
    return true;
  });
  PageCall call{"discover_by_handle", std::string("{}"), Responder([](Responder::Answer) {})};
  ASSERT_TRUE(network(call));
  began = Clock::now();
  end_session(app, calls, 300ms, 60s);
  const auto waited = Clock::now() - began;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 30s);
  EXPECT_TRUE(backend().locked());
  stuck.reset();
  EXPECT_TRUE(calls.wait_until_answered(0ms));
}

}  // namespace
}  // namespace app_lib
