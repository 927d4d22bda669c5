/*
 * Runs scripts of joins, clock moves and checks against one refresh budget shared by several
 * members, and compares the grants it hands out with an expected list. Fake clocks let hours pass
 * instantly and let wall time drift away from steady time. A separate table checks the clock-jump
 * predicate on its own, up to the limits of 64-bit integers.
 */
#include "messenger_app/runtime/mailbox_refresh.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "messenger_app/runtime/cancellation.h"

namespace messenger_app::runtime {
namespace {

using namespace std::chrono;

enum class BudgetOp { Join, Leave, Advance, Check, Hold, Release, Tick, Request, CheckCancelled };

// One step of a budget script. Members are letters in joining order ('A', 'B', ...).
//   Advance: moves the monotonic clock by `mono` and the wall clock by `wall` seconds.
//   Check / Hold / CheckCancelled / Leave: acts as `member`; Hold keeps the granted guard.
//   Tick: `count` times, both clocks move `mono` seconds and every member checks in order.
struct BudgetStep {
  // Join does not read `member`: the test assigns letters from a counter, so the 'B' in a second
  // Join only documents the letter it will get.
  BudgetOp op;
  char member = 'A';
  int64_t mono = 0;
  int64_t wall = 0;
  int count = 0;
};

struct BudgetCase {
  const char* name;
  std::vector<BudgetStep> steps;
  const char* grants;  // each grant as "<member>@<monotonic seconds>", in order
};

// Checks 90 s or more apart count as a jump, and a jump is granted no sooner than 300 s after the
// start. So the first script, checking at 100, 299 and 300, is granted at 300, while scripts
// ticking every 30 s see no jump and wait until 3600. In the suspend script the jump at 3900 is
// granted, the one at 5100 is not, and the next grant comes at 7200, an hour after the first grant
// rather than after the jump's.
const BudgetCase kBudgetCases[] = {
    {"a fresh budget waits 300 s and its first check sees a gap",
     {{BudgetOp::Join},
      {BudgetOp::Advance, 'A', 100, 100},
      {BudgetOp::Check},
      {BudgetOp::Advance, 'A', 199, 199},
      {BudgetOp::Check},
      {BudgetOp::Advance, 'A', 1, 1},
      {BudgetOp::Check},
      {BudgetOp::Advance, 'A', 30, 30},
      {BudgetOp::Check}},
     "A@300"},
    {"a member behind the front neither refreshes nor moves the check times",
     {{BudgetOp::Join},
      {BudgetOp::Join, 'B'},
      {BudgetOp::Advance, 'A', 400, 400},
      {BudgetOp::Check, 'B'},
      {BudgetOp::Check, 'A'},
      {BudgetOp::Check, 'B'}},
     "A@400"},
    {"two members take turns at the hourly refresh",
     {{BudgetOp::Join}, {BudgetOp::Join, 'B'}, {BudgetOp::Tick, 'A', 30, 30, 360}},
     "A@3600 B@7200 A@10800"},
    {"a 10-minute suspend refreshes at once; a second one within the hour waits for the hour",
     {{BudgetOp::Join},
      {BudgetOp::Tick, 'A', 30, 30, 130},
      {BudgetOp::Advance, 'A', 0, 600},
      {BudgetOp::Check},
      {BudgetOp::Tick, 'A', 30, 30, 40},
      {BudgetOp::Advance, 'A', 0, 600},
      {BudgetOp::Check},
      {BudgetOp::Tick, 'A', 30, 30, 70}},
     "A@3600 A@3900 A@7200"},
    {"a drift of 89 s is no jump, 90 s is",
     {{BudgetOp::Join},
      {BudgetOp::Tick, 'A', 30, 30, 130},
      {BudgetOp::Advance, 'A', 30, 119},
      {BudgetOp::Check},
      {BudgetOp::Advance, 'A', 30, 120},
      {BudgetOp::Check}},
     "A@3600 A@3960"},
    {"a wall clock set back 90 s within 30 s of steady time is a jump",
     {{BudgetOp::Join},
      {BudgetOp::Tick, 'A', 30, 30, 130},
      {BudgetOp::Advance, 'A', 30, -90},
      {BudgetOp::Check}},
     "A@3600 A@3930"},
    {"a request is taken by whoever is front at the next check",
     {{BudgetOp::Join},
      {BudgetOp::Join, 'B'},
      {BudgetOp::Tick, 'A', 30, 30, 120},
      {BudgetOp::Request},
      {BudgetOp::Advance, 'A', 300, 300},
      {BudgetOp::Check, 'A'},
      {BudgetOp::Check, 'B'}},
     "A@3600 B@3900"},
    {"dropping the front hands the turn to the next member",
     {{BudgetOp::Join},
      {BudgetOp::Join, 'B'},
      {BudgetOp::Advance, 'A', 400, 400},
      {BudgetOp::Leave, 'A'},
      {BudgetOp::Check, 'B'}},
     "B@400"},
    {"no grant while a granted refresh still runs",
     {{BudgetOp::Join},
      {BudgetOp::Join, 'B'},
      {BudgetOp::Advance, 'A', 3600, 3600},
      {BudgetOp::Hold, 'A'},
      {BudgetOp::Request},
      {BudgetOp::Advance, 'A', 300, 300},
      {BudgetOp::Check, 'B'},
      {BudgetOp::Release},
      {BudgetOp::Check, 'B'}},
     "A@3600 B@3900"},
    {"a raised cancel flag skips the check",
     {{BudgetOp::Join},
      {BudgetOp::Advance, 'A', 400, 400},
      {BudgetOp::CheckCancelled},
      {BudgetOp::Check}},
     "A@400"},
};

// Clocks that move only when the script says so.
struct FakeClocks {
  steady_clock::time_point mono{};
  int64_t wall = 1'700'000'000;
  // Both functions capture `this`, so the object must stay in place and outlive the budget that
  // calls them.
  RefreshClocks clocks() {
    return {[this] { return mono; }, [this] { return wall; }};
  }
};

class BudgetTable : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(BudgetTable, GrantsAsScripted) {
  FakeClocks clocks;
  const auto start = clocks.mono;
  auto budget = MailboxRefreshBudget::create(clocks.clocks());
  // Ordered by letter, which makes a Tick visit the members in joining order.
  std::map<char, MailboxRefresh> members;
  // Declared after the budget and members, so a guard still held at the end is released before
  // they are destroyed.
  std::optional<MailboxRefresh::InFlight> held;
  CancellationFlags flags;
  CancellationFlags cancelled;
  // A raised wipe request makes the check return without a grant. It must not use up the turn
  // either: the script's plain Check at the same second 400 is still granted.
  cancelled.request_wipe(kScopeMessages);
  std::string grants;

  auto check = [&](char member, const CancellationFlags& with, bool hold) {
    auto granted = members.at(member).refresh_epoch_if_due(with);
    // Refusals leave no trace in the list; an unexpected one shows up as a missing grant in the
    // final comparison.
    if (!granted) return;
    if (!grants.empty()) grants += ' ';
    grants += std::string(1, member) + "@" +
              std::to_string(duration_cast<seconds>(clocks.mono - start).count());
    // Without `hold` the guard dies when this lambda returns, which ends the refresh at once. A
    // held guard keeps it running, so B's check at 3900 is refused until Release and granted right
    // after it.
    if (hold) held.emplace(std::move(*granted));
  };

  char next = 'A';
  for (const BudgetStep& step : GetParam().steps) {
    switch (step.op) {
      case BudgetOp::Join:
        members.emplace(next++, MailboxRefresh::join(budget, {}));
        break;
      case BudgetOp::Leave:
        members.erase(step.member);
        break;
      case BudgetOp::Advance:
        clocks.mono += seconds(step.mono);
        clocks.wall += step.wall;
        break;
      case BudgetOp::Check:
        check(step.member, flags, false);
        break;
      case BudgetOp::Hold:
        check(step.member, flags, true);
        break;
      case BudgetOp::Release:
        held.reset();
        break;
      case BudgetOp::CheckCancelled:
        check(step.member, cancelled, false);
        break;
      case BudgetOp::Request:
        budget->request_refresh();
        break;
      case BudgetOp::Tick:
        for (int i = 0; i < step.count; ++i) {
          clocks.mono += seconds(step.mono);
          clocks.wall += step.wall;
          // The clocks move once per tick and then each member checks at that same instant, so a
          // member that is not at the front gets its chance without time passing.
          for (auto& [letter, member] : members) check(letter, flags, false);
        }
        break;
    }
  }
  // Comparing the whole string catches extra, missing, late and misordered grants alike.
  EXPECT_EQ(grants, GetParam().grants);
}

// Cases are named by index because the descriptive names contain spaces and punctuation, which
// GoogleTest does not accept in test names.
INSTANTIATE_TEST_SUITE_P(Scripts, BudgetTable, ::testing::ValuesIn(kBudgetCases),
                         [](const auto& info) { return "case_" + std::to_string(info.index); });

// A jump is a steady gap of at least 90 s, or a wall movement that differs from the steady gap by
// at least 90 s. From 100 to 219 in 30 s the wall moved 119, a drift of 89, so no jump; 220 makes
// it 90. Going back to 41 is a movement of -59, again a drift of 89. The rows between the smallest
// and largest values would overflow a plain 64-bit subtraction.
TEST(MailboxRefresh, JumpTestInWiderArithmetic) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Row {
    uint64_t mono_gap;
    int64_t wall_before, wall_now;
    bool jump;
  } rows[] = {
      {89, 0, 0, false},
      {90, 0, 0, true},
      {30, 100, 219, false},
      {30, 100, 220, true},
      {30, 100, 10, true},
      {30, 100, 41, false},
      {0, kMin, kMax, true},
      {0, kMax, kMin, true},
      {0, kMax, kMax, false},
      {std::numeric_limits<uint64_t>::max(), 0, 0, true},
      {89, kMax - 10, kMax, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(refresh_jump_seen(r.mono_gap, r.wall_before, r.wall_now), r.jump)
        << r.mono_gap << " " << r.wall_before << " " << r.wall_now;
}

}  // namespace
}  // namespace messenger_app::runtime
