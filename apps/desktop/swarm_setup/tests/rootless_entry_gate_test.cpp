// The chain-first entry gate over a clock the tests move: the pacing of starts after each kind
// of ending, other profiles, and the guard that books the ending even while unwinding.
#include "app_lib/swarm_setup/rootless_entry_gate.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <variant>
#include <vector>

#include "gate_clock.h"
#include "messenger_app/face/testing/chain_walks.h"

namespace app_lib {
namespace {

using std::chrono::seconds;
using Outcome = RootlessOutcome;
using testing::kT0;

struct Start {
  const char* profile;
  int64_t at;  // seconds after kT0
  bool allowed;
};
struct End {
  const char* profile;
  int64_t at;
  Outcome outcome;
};
using Step = std::variant<Start, End>;

TEST(RootlessEntryGate, StartsArePacedByHowTheLastRunEnded) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"two starts in a row", {Start{"/p", 0, true}, Start{"/p", 1000, false}}},
      {"settled: 300 s after the start",
       {Start{"/p", 0, true}, End{"/p", 10, Outcome::Settled}, Start{"/p", 299, false},
        Start{"/p", 300, true}}},
      {"untouched: 300 s after the start",
       {Start{"/p", 0, true}, End{"/p", 250, Outcome::Untouched}, Start{"/p", 280, false},
        Start{"/p", 300, true}}},
      {"one failure: 15 s after its end",
       {Start{"/p", 0, true}, End{"/p", 5, Outcome::Failed}, Start{"/p", 19, false},
        Start{"/p", 20, true}}},
      {"two failures: 60 s after the second",
       {Start{"/p", 0, true}, End{"/p", 5, Outcome::Failed}, Start{"/p", 20, true},
        End{"/p", 30, Outcome::Failed}, Start{"/p", 89, false}, Start{"/p", 90, true}}},
      {"three failures: 300 s after the last start",
       {Start{"/p", 0, true}, End{"/p", 5, Outcome::Failed}, Start{"/p", 20, true},
        End{"/p", 30, Outcome::Failed}, Start{"/p", 90, true}, End{"/p", 95, Outcome::Failed},
        Start{"/p", 200, false}, Start{"/p", 389, false}, Start{"/p", 390, true}}},
      {"a settled run clears the failures",
       {Start{"/p", 0, true}, End{"/p", 5, Outcome::Failed}, Start{"/p", 20, true},
        End{"/p", 25, Outcome::Settled}, Start{"/p", 319, false}, Start{"/p", 320, true},
        End{"/p", 330, Outcome::Failed}, Start{"/p", 345, true}}},
      {"an untouched run keeps the count but not the failure time",
       {Start{"/p", 0, true}, End{"/p", 5, Outcome::Failed}, Start{"/p", 20, true},
        End{"/p", 25, Outcome::Untouched}, Start{"/p", 100, false}, Start{"/p", 320, true},
        End{"/p", 321, Outcome::Failed}, Start{"/p", 380, false}, Start{"/p", 381, true}}},
      {"another profile at once, with a fresh count",
       {Start{"/p", 0, true}, End{"/p", 5, Outcome::Failed}, Start{"/q", 6, true},
        End{"/q", 7, Outcome::Failed}, Start{"/q", 21, false}, Start{"/q", 22, true}}},
      {"no second profile while one runs",
       {Start{"/p", 0, true}, Start{"/q", 1, false}, End{"/p", 2, Outcome::Settled},
        Start{"/q", 3, true}}},
      {"forget: the next start at once",
       {Start{"/p", 0, true}, End{"/p", 1, Outcome::Forget}, Start{"/p", 2, true}}},
      {"an ending for a profile that did not start last changes no pacing",
       {Start{"/p", 0, true}, End{"/q", 1, Outcome::Forget}, Start{"/p", 2, false},
        Start{"/p", 300, true}}},
      {"paths compared by component",
       {Start{"/a/p", 0, true}, End{"/a//p", 1, Outcome::Failed}, Start{"/a//p", 10, false},
        Start{"/a/p", 16, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootlessEntryGate gate;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      if (const auto* start = std::get_if<Start>(&c.steps[i])) {
        EXPECT_EQ(gate.may_start(start->profile, kT0 + seconds(start->at)), start->allowed)
            << "step " << i;
        if (start->allowed) {
          EXPECT_TRUE(gate.running());
        }
      } else {
        const auto& end = std::get<End>(c.steps[i]);
        gate.finish(end.profile, end.outcome, kT0 + seconds(end.at));
        EXPECT_FALSE(gate.running());
      }
    }
  }
}

TEST(RootlessEntryGate, FailuresCountUpAndForgettingWaitsForTheRunningEntry) {
  RootlessEntryGate gate;
  MonotonicInstant at = kT0;
  for (int i = 0; i < 5; ++i) {
    at += seconds(300);
    ASSERT_TRUE(gate.may_start("/p", at));
    gate.finish("/p", Outcome::Failed, at);
  }
  EXPECT_EQ(gate.failures(), 5u);

  ASSERT_TRUE(gate.may_start("/p", at + seconds(300)));
  gate.forget_unless_running();
  EXPECT_EQ(gate.failures(), 5u);
  gate.finish("/p", Outcome::Failed, at + seconds(301));
  EXPECT_FALSE(gate.may_start("/p", at + seconds(302)));
  gate.forget_unless_running();
  EXPECT_EQ(gate.failures(), 0u);
  EXPECT_TRUE(gate.may_start("/p", at + seconds(302)));
}

TEST(RootlessEntryGate, TheGuardBooksItsOutcomeAtItsEndEvenWhenUnwinding) {
  RootlessEntry entry;
  MonotonicInstant now = kT0;
  entry.clock = [&] { return now; };
  auto start = [&] {
    std::lock_guard lock(entry.mutex);
    return entry.gate.may_start("/p", now);
  };

  ASSERT_TRUE(start());
  entry.gate.progress = messenger_app::face::testing::headers_view(
      messenger_gateway_client::proven_headers::ProvenHeaders::create({}));
  try {
    RootlessEntryRunning guard(entry, "/p");
    guard.outcome = Outcome::Failed;
    RootlessEntryRunning carried = std::move(guard);  // only the carrier books
    now += seconds(5);
    throw std::runtime_error("walk crashed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(entry.gate.running());
  EXPECT_FALSE(entry.gate.progress);
  EXPECT_EQ(entry.gate.failures(), 1u);
  // The failure time is the guard's end (5 s), so the retry is due at 20 s.
  now = kT0 + seconds(19);
  EXPECT_FALSE(start());
  now = kT0 + seconds(20);
  EXPECT_TRUE(start());
}

}  // namespace
}  // namespace app_lib
