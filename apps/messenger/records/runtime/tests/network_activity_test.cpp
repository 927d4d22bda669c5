/*
 * Drives the gate that lets network users in under leases and lets a settings change through only
 * when no lease is held. Scripted sequences cover admission, queueing, taking, finishing and
 * dropping a change on a fake clock. The remaining tests use the gate's default clock to check the
 * queued view, a stop request and the hand-over to a waiting thread. Leases and change guards act
 * through their lifetime, so dropping one is itself a step in the sequences.
 */
#include "messenger_app/runtime/network_activity.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>
#include <vector>

namespace messenger_app::runtime {
namespace {

using namespace std::chrono;

enum class GateOp { Enter, DropLease, Admit, DropChange, Take, Finish, Drop, View };

// One operation on the gate and what it must answer.
//   Enter: yes = a lease was handed out.           DropLease: drops the oldest lease held.
//   Admit: text = the change's relay address, yes = applied at once, notice = first notice.
//   Take: text = the relay address taken (nullptr: nothing), limit_s = the caller's limit.
//   Finish: text = the outcome stored, yes = another change is queued.
//   Drop: text = the outcome of dropping the queued change.
//   View: text = the queued relay address, outcome = the last outcome (nullptr: none).
struct GateStep {
  // Fields an operation does not use are ignored, so the zero limit in View steps is only a filler
  // that lets `outcome` be given.
  GateOp op;
  const char* text = nullptr;
  bool yes = false;
  bool notice = false;
  int limit_s = 1200;
  const char* outcome = nullptr;
};

struct GateCase {
  const char* name;
  std::vector<GateStep> steps;
};

// A bare pointer carries no length, so the constant's text has to be NUL-terminated for the
// comparison in View to end correctly.
const char* const kTimedOut = kQueuedChangeTimedOut.data();

// The first notice tells the caller to start someone who will take the queue. It is given once
// while a change waits, so "b" replacing "a" gets none, and it is given again after the queue was
// finished empty, found empty, timed out or dropped. In the timeout script two leases are taken
// and one dropped, so the network never gets idle; "a" is discarded after 1200 fake seconds.
// Admitting "b" afterwards clears that outcome, as the last View shows.
const GateCase kGateCases[] = {
    {"a change while a lease is held waits and drains the network",
     {{GateOp::Enter, nullptr, true},
      {GateOp::Admit, "a", false, true},
      {GateOp::Enter, nullptr, false},
      {GateOp::View, "a"},
      {GateOp::DropLease},
      {GateOp::Take, "a"},
      {GateOp::Enter, nullptr, false},
      {GateOp::DropChange},
      {GateOp::Enter, nullptr, true}}},
    {"two changes while busy: the second replaces the first",
     {{GateOp::Enter, nullptr, true},
      {GateOp::Admit, "a", false, true},
      {GateOp::Admit, "b", false, false},
      {GateOp::View, "b"},
      {GateOp::DropLease},
      {GateOp::Take, "b"},
      {GateOp::Finish, "saved", false},
      {GateOp::DropChange},
      {GateOp::View, nullptr, false, false, 0, "saved"},
      {GateOp::Take, nullptr}}},
    {"an idle gate with a change still queued queues the next one too",
     {{GateOp::Enter, nullptr, true},
      {GateOp::Admit, "a", false, true},
      {GateOp::DropLease},
      {GateOp::Admit, "b", false, false},
      {GateOp::Take, "b"}}},
    {"an idle gate applies at once and refuses leases meanwhile",
     {{GateOp::Admit, "a", true},
      {GateOp::Enter, nullptr, false},
      {GateOp::Admit, "b", false, true},
      {GateOp::DropChange},
      {GateOp::Take, "b"},
      {GateOp::Finish, nullptr, false},
      {GateOp::DropChange},
      {GateOp::Enter, nullptr, true}}},
    {"taking from an empty queue clears the notice",
     {{GateOp::Enter, nullptr, true},
      {GateOp::Admit, "a", false, true},
      {GateOp::DropLease},
      {GateOp::Take, "a"},
      {GateOp::DropChange},
      {GateOp::Take, nullptr},
      {GateOp::Enter, nullptr, true},
      {GateOp::Admit, "b", false, true}}},
    {"a change that never finds the network idle is dropped with the outcome",
     {{GateOp::Enter, nullptr, true},
      {GateOp::Enter, nullptr, true},
      {GateOp::Admit, "a", false, true},
      {GateOp::DropLease},
      {GateOp::Take, nullptr, false, false, 1200},
      {GateOp::View, nullptr, false, false, 0, kTimedOut},
      {GateOp::Enter, nullptr, true},
      {GateOp::Admit, "b", false, true},
      {GateOp::View, "b"}}},
    {"a change queued while one applies is taken after it",
     {{GateOp::Enter, nullptr, true},
      {GateOp::Admit, "a", false, true},
      {GateOp::DropLease},
      {GateOp::Take, "a"},
      {GateOp::Admit, "b", false, false},
      {GateOp::DropChange},
      {GateOp::Finish, "first", true},
      {GateOp::View, "b", false, false, 0, "first"},
      {GateOp::Take, "b"},
      {GateOp::Finish, "second", false}}},
    {"a dropped change frees the gate with its outcome and a new notice",
     {{GateOp::Enter, nullptr, true},
      {GateOp::Admit, "a", false, true},
      {GateOp::Drop, "no thread"},
      {GateOp::Enter, nullptr, true},
      {GateOp::View, nullptr, false, false, 0, "no thread"},
      {GateOp::Admit, "b", false, true}}},
};

// A steady clock that only moves when the gate sleeps, so limits of minutes pass at once.
struct FakeSteady {
  steady_clock::time_point now{};
  GateClock clock() {
    // Sleeping just advances `now`, so a wait loop reaches its limit without real delay. The
    // functions capture `this`, so this object has to outlive the gate.
    return {[this] { return now; }, [this](milliseconds d) { now += d; }};
  }
};

class GateTable : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateTable, FollowsTheSequence) {
  FakeSteady steady;
  NetworkActivity gate(steady.clock());
  std::deque<NetworkLease> leases;
  // Holds the guard of the change being applied. Like the leases, it is declared after the gate
  // and so is released before the gate is destroyed.
  std::optional<NetworkChange> change;
  int index = 0;
  for (const GateStep& step : GetParam().steps) {
    // Adds the step's position to failure messages, since the steps of a script share the same
    // assertions.
    SCOPED_TRACE("step " + std::to_string(index++));
    switch (step.op) {
      case GateOp::Enter: {
        auto lease = gate.try_enter();
        EXPECT_EQ(lease.has_value(), step.yes);
        // Kept alive here, because a lease destroyed at the end of this step would leave the
        // network idle again.
        if (lease) leases.push_back(std::move(*lease));
        break;
      }
      case GateOp::DropLease:
        ASSERT_FALSE(leases.empty());
        leases.pop_front();
        break;
      case GateOp::Admit: {
        auto admission = gate.admit_change({.relay_address = step.text});
        EXPECT_EQ(admission.apply_now.has_value(), step.yes);
        EXPECT_EQ(admission.first_notice, step.notice);
        // Assigned only when a guard was returned: admitting "b" while "a" is being applied must
        // not release the guard of "a".
        if (admission.apply_now) change = std::move(admission.apply_now);
        break;
      }
      case GateOp::DropChange:
        ASSERT_TRUE(change.has_value());
        change.reset();
        break;
      case GateOp::Take: {
        auto taken = gate.take_queued_when_idle(seconds(step.limit_s));
        ASSERT_EQ(taken.has_value(), step.text != nullptr);
        if (taken) {
          EXPECT_EQ(taken->second.relay_address, step.text);
          // Storing the guard keeps the gate closed after the step, so an Enter is refused until
          // DropChange.
          change = std::move(taken->first);
        }
        break;
      }
      case GateOp::Finish:
        // A null text is passed as no outcome. The scripts finish while the guard is still held
        // and drop it afterwards.
        EXPECT_EQ(
            gate.finish_queued(step.text ? std::optional<std::string>(step.text) : std::nullopt),
            step.yes);
        break;
      case GateOp::Drop:
        gate.drop_queued(step.text);
        break;
      case GateOp::View: {
        auto view = gate.queued_view();
        EXPECT_EQ(view.queued.has_value(), step.text != nullptr);
        // EXPECT does not stop the test, so presence is checked again before the value is read.
        if (view.queued && step.text) {
          EXPECT_EQ(view.queued->relay_address, step.text);
        }
        EXPECT_EQ(view.outcome.has_value(), step.outcome != nullptr);
        if (view.outcome && step.outcome) {
          EXPECT_EQ(*view.outcome, step.outcome);
        }
        break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, GateTable, ::testing::ValuesIn(kGateCases),
                         [](const auto& info) { return "case_" + std::to_string(info.index); });

TEST(NetworkActivity, QueuedViewCarriesTheProxySettings) {
  NetworkActivity gate;
  // The lease makes the network busy, so the change is queued and can be seen in the view instead
  // of being applied at once.
  auto lease = gate.try_enter();
  ASSERT_TRUE(lease);
  gate.admit_change({.relay_address = "https://relay.example:8443",
                     .socks5_address = "127.0.0.1:9050",
                     .profile_dir = "/profiles/a",
                     .use_proxy = true,
                     .proxy_required = true});
  EXPECT_EQ(gate.queued_view().queued,
            (QueuedNetworkView::Queued{"https://relay.example:8443", true, "127.0.0.1:9050", true,
                                       "/profiles/a"}));
}

TEST(NetworkActivity, AStopEndsTheWaitAndDropsTheChangeWithoutAnOutcome) {
  NetworkActivity gate;
  auto lease = gate.try_enter();
  ASSERT_TRUE(lease);
  ASSERT_TRUE(gate.admit_change({.relay_address = "a"}).first_notice);
  std::stop_source stop;
  // Requested before the wait begins, so the call can return promptly although the lease is still
  // held and the limit is a real hour.
  stop.request_stop();
  EXPECT_FALSE(gate.take_queued_when_idle(std::chrono::hours(1), stop.get_token()));
  // An equal default view means neither a queued change nor an outcome, unlike a timeout, which
  // leaves its text behind.
  EXPECT_EQ(gate.queued_view(), QueuedNetworkView{});
  // The next change queued behind the lease is announced again, so a new thread takes it.
  EXPECT_TRUE(gate.admit_change({.relay_address = "b"}).first_notice);
}

// The queued change is applied by another thread as soon as the last lease of a busy network
// is released, with the real clock.
TEST(NetworkActivity, QueuedChangeIsTakenWhenTheLastLeaseGoes) {
  NetworkActivity gate;
  std::optional<NetworkLease> lease = gate.try_enter();
  ASSERT_TRUE(lease);
  gate.admit_change({.relay_address = "a"});
  std::optional<QueuedNetworkChange> taken;
  std::jthread applier([&] {
    auto got = gate.take_queued_when_idle(seconds(5));
    // Only the settings are copied out; the guard stays in `got` and is released when the thread's
    // function ends.
    if (got) taken = got->second;
  });
  // Gives the applier time to start waiting while the lease is held. If it starts later, it finds
  // the network idle and the test still passes.
  std::this_thread::sleep_for(milliseconds(30));
  lease.reset();
  // Joining first makes it valid to read `taken` without a lock.
  applier.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->relay_address, "a");
}

}  // namespace
}  // namespace messenger_app::runtime
