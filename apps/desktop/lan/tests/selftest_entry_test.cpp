// The self-test diversion at start: which command lines ask for it, what the harness is given,
// and that the process then ends with the harness's status.
#include "app_lib/lan/selftest_entry.h"

#include <gtest/gtest.h>

namespace app_lib::lan {
namespace {

using Args = std::vector<std::string>;

TEST(LanSelftestEntry, TheArgumentsAfterTheFirstFlagGoToTheHarness) {
  struct Case {
    Args args;
    std::optional<Args> rest;
  } cases[] = {
      {{}, std::nullopt},
      {{"--help", "--lan-selftestx", "-lan-selftest"}, std::nullopt},
      {{"--lan-selftest"}, Args{}},
      {{"-v", "--lan-selftest", "alice", "--lan-selftest", "bob"},
       Args{"alice", "--lan-selftest", "bob"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selftest_arguments(c.args), c.rest) << ::testing::PrintToString(c.args);
}

TEST(LanSelftestEntry, AskedForItEndsTheProcessWithTheHarnessStatus) {
  Args seen;
  auto harness = [&seen](Args args) {
    seen = std::move(args);
    return 7;
  };
  maybe_selftest(Args{"--version"}, harness);
  EXPECT_TRUE(seen.empty());
  EXPECT_EXIT(maybe_selftest(Args{"x", "--lan-selftest", "pair", "-n", "3"},
                             [](Args args) {
                               return args == Args{"pair", "-n", "3"} ? 7 : 1;
                             }),
              ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace app_lib::lan
