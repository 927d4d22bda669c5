/*
 * Checks the schedule that draw_faults() makes from a seed and a set of counts, then the text
 * describe() gives for a fault. The schedule is tested by its rules, not by fixed values, so the
 * drawing may change as long as it stays repeatable, ordered and within the run.
 */
#include "rehearsal/fault_schedule.h"

#include <gtest/gtest.h>

#include <set>

namespace rehearsal {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(FaultSchedule, OneSeedOneScheduleAnotherSeedAnother) {
  const FaultCounts counts{
      .relays = 30, .kills = 10, .cuts = 5, .disk_fulls = 1, .run = seconds(180)};
  EXPECT_EQ(draw_faults(7, counts), draw_faults(7, counts));
  EXPECT_NE(draw_faults(7, counts), draw_faults(8, counts));
}

TEST(FaultSchedule, EachFaultItsOwnRelayAndWithinTheRun) {
  // The numbers after the counts are the faults expected. In the last case 3 kills leave one of 4
  // relays, so one cut fits and no full disk.
  const struct {
    FaultCounts counts;
    size_t kills, cuts, disk_fulls;
  } cases[] = {
      {{.relays = 30, .kills = 10, .cuts = 5, .disk_fulls = 1, .run = seconds(180)}, 10, 5, 1},
      {{.relays = 6, .kills = 1, .cuts = 1, .disk_fulls = 0, .run = seconds(45)}, 1, 1, 0},
      // More faults than relays: the last kinds get what is left.
      {{.relays = 4, .kills = 3, .cuts = 3, .disk_fulls = 1, .run = seconds(60)}, 3, 1, 0},
  };
  for (const auto& c : cases) {
    // Includes both ends of the 64-bit range, where arithmetic on the seed could go wrong.
    for (uint64_t seed : {0ull, 1ull, 123456789ull, ~0ull}) {
      SCOPED_TRACE("relays " + std::to_string(c.counts.relays) + " seed " + std::to_string(seed));
      const auto faults = draw_faults(seed, c.counts);
      size_t kills = 0, cuts = 0, disk_fulls = 0;
      std::set<size_t> relays;
      milliseconds previous{0};
      for (const Fault& fault : faults) {
        EXPECT_LT(fault.relay, c.counts.relays);
        // insert() reports false for a relay already hit, which would mean two faults on one
        // relay.
        EXPECT_TRUE(relays.insert(fault.relay).second) << describe(fault);
        EXPECT_GE(fault.at, previous) << "ordered by start";
        previous = fault.at;
        switch (fault.kind) {
          case FaultKind::Kill:
            ++kills;
            // Only the start of a kill is bounded, by nine tenths of the run: 162 s of 180 s, or
            // 40.5 s of 45 s.
            EXPECT_LE(fault.at, milliseconds(c.counts.run) * 9 / 10) << describe(fault);
            EXPECT_GE(fault.lasts, kShortestPause);
            EXPECT_LE(fault.lasts, kLongestPause);
            break;
          case FaultKind::Cut:
            ++cuts;
            EXPECT_EQ(fault.lasts, c.counts.cut_lasts);
            // Unlike a kill, a cut must also be over before the run ends.
            EXPECT_LE(fault.at + fault.lasts, milliseconds(c.counts.run)) << describe(fault);
            break;
          case FaultKind::DiskFull:
            ++disk_fulls;
            EXPECT_EQ(fault.lasts, c.counts.disk_full_lasts);
            EXPECT_LE(fault.at + fault.lasts, milliseconds(c.counts.run)) << describe(fault);
            break;
        }
      }
      EXPECT_EQ(kills, c.kills);
      EXPECT_EQ(cuts, c.cuts);
      EXPECT_EQ(disk_fulls, c.disk_fulls);
    }
  }
}

TEST(FaultSchedule, SaysWhatItDoes) {
  // Times print as seconds with three decimals, so even 1 ms shows, as 0.001 s.
  EXPECT_EQ(describe({FaultKind::Kill, 3, milliseconds(12345), milliseconds(4200)}),
            "kill relay 3 at 12.345 s for 4.200 s");
  EXPECT_EQ(describe({FaultKind::Cut, 0, milliseconds(0), milliseconds(30000)}),
            "cut off relay 0 at 0.000 s for 30.000 s");
  EXPECT_EQ(describe({FaultKind::DiskFull, 29, milliseconds(1), milliseconds(30000)}),
            "fill the disk of relay 29 at 0.001 s for 30.000 s");
}

}  // namespace
}  // namespace rehearsal
