// Page calls answer once, from any thread, the gate passes every call through unchanged, and the
// count of calls in flight holds each call from its hand-off until its one answer.
#include "app_lib/shell/page_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "app_lib/shell/calls_in_flight.h"
#include "app_lib/shell/lite_guard.h"

namespace app_lib {
namespace {

struct Recorded {
  std::vector<Responder::Answer> answers;
  Responder responder() {
    return Responder([this](Responder::Answer a) { answers.push_back(std::move(a)); });
  }
};

TEST(PageCall, AResponderAnswersOnceAndTheFirstAnswerWins) {
  Recorded r;
  {
    Responder responder = r.responder();
    EXPECT_FALSE(responder.answered());
    responder.resolve("[1]");
    responder.reject("late");
    responder.resolve("2");
    EXPECT_TRUE(responder.answered());
  }
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_TRUE(r.answers[0].ok);
  EXPECT_EQ(r.answers[0].text, "[1]");
}

TEST(PageCall, ADroppedResponderRejectsAndAMovedOneAnswersOnlyOnce) {
  Recorded r;
  {
    Responder first = r.responder();
    Responder second = std::move(first);  // the moved-from responder answers nothing
  }
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_FALSE(r.answers[0].ok);
  EXPECT_EQ(r.answers[0].text, "the command ended without an answer");
}

TEST(PageCall, ConcurrentAnswersDeliverExactlyOne) {
  std::atomic<int> delivered = 0;
  for (int round = 0; round < 50; ++round) {
    Responder responder([&](Responder::Answer) { ++delivered; });
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { responder.resolve("null"); });
  }
  EXPECT_EQ(delivered.load(), 50);
}

TEST(PageCall, TheGatePassesEveryCallAndItsAnswerThrough) {
  std::vector<std::string> seen;
  auto gate = lite::guard([&](PageCall& call) {
    seen.push_back(call.name + ":" + std::get<std::string>(call.body));
    return call.name != "unknown";
  });
  Recorded r;
  PageCall known{"lock", std::string("{\"a\":1}"), r.responder()};
  PageCall unknown{"unknown", std::string("{}"), r.responder()};
  EXPECT_TRUE(gate(known));
  EXPECT_FALSE(gate(unknown));
  EXPECT_EQ(seen, (std::vector<std::string>{"lock:{\"a\":1}", "unknown:{}"}));
  EXPECT_FALSE(unknown.responder.answered());  // still the shell's to answer
}

// A handler that keeps the calls it takes unanswered, as a command still at work does.
struct Keeping {
  std::vector<Responder> kept;
  PageCallHandler handler() {
    return [this](PageCall& call) {
      if (call.name == "unknown") return false;
      kept.push_back(std::move(call.responder));
      return true;
    };
  }
};

TEST(CallsInFlight, ACallCountsUntilItsAnswerWhicheverWayItEnds) {
  using namespace std::chrono_literals;
  // How each call ends: answered on another thread, dropped unanswered by its command, refused by
  // the shell when the handler did not know it. The page gets the answer unchanged.
  struct Case {
    const char* how;
    const char* name;
    std::function<void(Keeping&, PageCall&)> end;
    bool ok;
    const char* text;
  };
  const Case cases[] = {
      {"resolved elsewhere", "mark_read",
       [](Keeping& k, PageCall&) { std::jthread([&] { k.kept.back().resolve("true"); }).join(); },
       true, "true"},
      {"rejected", "send_message", [](Keeping& k, PageCall&) { k.kept.back().reject("locked"); },
       false, "locked"},
      {"dropped", "list_chats", [](Keeping& k, PageCall&) { k.kept.clear(); }, false,
       "the command ended without an answer"},
      {"refused by the shell", "unknown",
       [](Keeping&, PageCall& call) { call.responder.reject("Command unknown not found"); }, false,
       "Command unknown not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    CallsInFlight calls;
    Keeping keeping;
    PageCallHandler counted = calls.counting(keeping.handler());
    Recorded page;
    PageCall call{c.name, std::string("{}"), page.responder()};
    EXPECT_EQ(counted(call), std::string_view(c.name) != "unknown");
    EXPECT_FALSE(calls.wait_until_answered(20ms));
    EXPECT_TRUE(page.answers.empty());
    c.end(keeping, call);
    EXPECT_TRUE(calls.wait_until_answered(0ms));
    ASSERT_EQ(page.answers.size(), 1u);
    EXPECT_EQ(page.answers[0].ok, c.ok);
    EXPECT_EQ(page.answers[0].text, c.text);
  }
}

TEST(CallsInFlight, TheWaitEndsWithTheLastOfSeveralCallsAndCopiesShareTheCount) {
  using namespace std::chrono_literals;
  CallsInFlight calls;
  const CallsInFlight copy = calls;
  Keeping keeping;
  PageCallHandler counted = copy.counting(keeping.handler());
  Recorded page;
  for (const char* name : {"mark_read", "set_thread_ttl"}) {
    PageCall call{name, std::string("{}"), page.responder()};
    ASSERT_TRUE(counted(call));
  }
  EXPECT_TRUE(CallsInFlight().wait_until_answered(0ms));  // another count: nothing in it
  std::atomic<bool> waiting = true;
  bool answered = false;
  std::jthread waiter([&] {
    answered = calls.wait_until_answered(10s);
    waiting = false;
  });
  keeping.kept[0].resolve("true");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(waiting);  // one call is still at work
  keeping.kept[1].resolve("null");
  waiter.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(page.answers.size(), 2u);
  EXPECT_FALSE(CallsInFlight().counting({}));
}

}  // namespace
}  // namespace app_lib
