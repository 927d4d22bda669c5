// Page calls answer once, from any thread, and the gate passes every call through unchanged.
#include "app_lib/shell/page_call.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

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

}  // namespace
}  // namespace app_lib
