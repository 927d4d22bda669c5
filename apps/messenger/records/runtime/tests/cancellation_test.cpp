#include "messenger_app/runtime/cancellation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_app::runtime {
namespace {

using namespace std::chrono_literals;

// A stop or wipe request; `finished` runs the wipe's end before the race starts.
struct Request {
  bool stop = false;
  uint8_t wipe = 0;
  bool finished = false;

  void apply(CancellationFlags& flags) const {
    if (stop) flags.raise_stop();
    if (wipe) flags.request_wipe(wipe);
    if (finished) flags.finish_wipe();
  }
};

struct RaceCase {
  const char* name;
  uint8_t scope;
  Request before;  // raised before the race starts
  Request during;  // raised by the step itself just before it answers
  bool send_job;   // the job is a send with a current_send
  bool started;
  bool cancelled;
};

const RaceCase kRaceCases[] = {
    {"scope 0 ignores a stop", kScopeNone, {.stop = true}, {}, false, true, false},
    {"scope 0 ignores a wipe of everything",
     kScopeNone,
     {.wipe = kScopeAll},
     {},
     true,
     true,
     false},
    {"scope 0 keeps a result despite a late stop",
     kScopeNone,
     {},
     {.stop = true},
     false,
     true,
     false},
    {"a stop before the race: the step never starts",
     kScopeAll,
     {.stop = true},
     {},
     false,
     false,
     true},
    {"a contacts wipe cancels a send before it starts",
     3,
     {.wipe = kScopeContacts},
     {},
     true,
     false,
     true},
    {"a contacts wipe spares a channel post",
     kScopeMessages,
     {.wipe = kScopeContacts},
     {},
     false,
     true,
     false},
    {"a groups wipe cancels a sync", kScopeAll, {.wipe = kScopeGroups}, {}, false, false, true},
    {"a groups wipe spares a send", 3, {.wipe = kScopeGroups}, {}, true, true, false},
    {"a finished wipe cancels nothing",
     kScopeAll,
     {.wipe = kScopeAll, .finished = true},
     {},
     true,
     true,
     false},
    {"a wipe at the check drops the ready result",
     3,
     {},
     {.wipe = kScopeMessages},
     true,
     true,
     true},
    {"a stop at the check drops the ready result",
     kScopeAll,
     {},
     {.stop = true},
     false,
     true,
     true},
    {"a disjoint wipe at the check keeps the result",
     kScopeMessages,
     {},
     {.wipe = 6},
     false,
     true,
     false},
};

class RaceTable : public ::testing::TestWithParam<RaceCase> {};

TEST_P(RaceTable, EndsAsTheFlagsSay) {
  const RaceCase& c = GetParam();
  JobRace race;
  race.job_scope = c.scope;
  const SendRef earlier{"old-chat", "m0"};
  race.interrupted_send = earlier;
  if (c.send_job) race.current_send = SendRef{"chat", "m1"};
  c.before.apply(*race.flags);

  bool started = false;
  auto result = run_race(race, [&](std::stop_token) {
    started = true;
    c.during.apply(*race.flags);
    return 42;
  });

  EXPECT_EQ(started, c.started);
  EXPECT_EQ(!result.has_value(), c.cancelled);
  if (result) {
    EXPECT_EQ(*result, 42);
    EXPECT_EQ(race.interrupted_send, earlier);
  } else {
    EXPECT_EQ(race.interrupted_send, race.current_send);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RaceTable, ::testing::ValuesIn(kRaceCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// The step blocks until its token is stopped; a request from another thread ends it at once.
TEST(RaceStop, RequestFromAnotherThreadStopsABlockedStep) {
  struct Row {
    Request request;
    uint8_t scope;
  };
  for (Row row : {Row{{.stop = true}, kScopeAll}, Row{{.wipe = kScopeContacts}, 3}}) {
    JobRace race;
    race.job_scope = row.scope;
    std::mutex mutex;
    std::condition_variable_any wake;
    bool entered = false;
    std::jthread requester([&] {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return entered; });
      lock.unlock();
      row.request.apply(*race.flags);
    });
    auto result = run_race(race, [&](std::stop_token stop) {
      std::unique_lock lock(mutex);
      entered = true;
      wake.notify_all();
      // Bounded only so that a broken race fails the test instead of hanging it.
      bool stopped = wake.wait_for(lock, stop, 10s, [] { return false; });
      (void)stopped;
      return stop.stop_requested();
    });
    EXPECT_FALSE(result.has_value());
  }
}

// A request that the relay never answers: the stop raised when it arrives ends the race without
// waiting for the relay (which holds the connection past the client's time-out), and the request
// itself comes back as RelayUnavailable with the stop visible to the step.
TEST(RaceStop, StopDuringARelayRequestThatNeverReturns) {
  messenger_relay_client::testing::FakeRelay relay(
      messenger_relay_client::testing::FakeAnswer{200, R"({"protocol_version":3})"});
  auto client = relay.client();
  JobRace race;
  race.job_scope = kScopeAll;
  relay.stop_at_request(1, [&] { race.flags->raise_stop(); });

  bool saw_unavailable_after_stop = false;
  auto begin = std::chrono::steady_clock::now();
  auto result = run_race(race, [&](std::stop_token stop) {
    auto info = client.relay_info(stop);
    saw_unavailable_after_stop =
        !info.has_value() &&
        info.error().kind() == messenger_relay_client::RelayClientError::Kind::RelayUnavailable &&
        stop.stop_requested();
    return info.has_value();
  });
  auto elapsed = std::chrono::steady_clock::now() - begin;

  EXPECT_FALSE(result.has_value());
  EXPECT_TRUE(saw_unavailable_after_stop);
  EXPECT_LT(elapsed, messenger_relay_client::testing::kStopPromptness);
  EXPECT_EQ(relay.requests().size(), 1u);
}

TEST(CancellationFlags, StoreHookPredicateIgnoresStopAndFollowsTheWipe) {
  CancellationFlags flags;
  flags.raise_stop();
  EXPECT_FALSE(flags.wipe_due(kScopeAll));
  EXPECT_TRUE(flags.cancellation_due(kScopeMessages));
  EXPECT_FALSE(flags.cancellation_due(kScopeNone));

  CancellationFlags wiping;
  wiping.request_wipe(kScopeGroups);
  wiping.request_wipe(kScopeMessages);
  EXPECT_EQ(wiping.wipe_mask(), kScopeGroups | kScopeMessages);
  EXPECT_TRUE(wiping.wipe_due(kScopeMessages));
  EXPECT_FALSE(wiping.wipe_due(kScopeContacts));
  wiping.finish_wipe();
  EXPECT_FALSE(wiping.cancel_raised());
  EXPECT_FALSE(wiping.wipe_due(kScopeAll));
}

}  // namespace
}  // namespace messenger_app::runtime
