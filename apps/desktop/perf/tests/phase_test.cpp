// Phase timing: which values of TAVRIN_PERF_LOG switch it on, and the line it writes.
#include "app_lib/perf/phase.h"

#include <gtest/gtest.h>

#include "base/testing/text_patterns.h"
#include "messenger_app/testing/profile_test_support.h"

namespace app_lib::perf {
namespace {

using messenger_app::testing::EnvGuard;

TEST(PerfPhase, OnlyTheValueOneSwitchesTimingOn) {
  struct Case {
    const char* value;
    bool prints;
  } cases[] = {{"1", true},   {nullptr, false}, {"", false},    {"true", false},
               {"01", false}, {"1 ", false},    {"yes", false}, {"0", false}};
  for (const auto& c : cases) {
    EnvGuard flag("TAVRIN_PERF_LOG", c.value);
    ::testing::internal::CaptureStderr();
    { Phase phase("switch_total"); }
    std::string out = ::testing::internal::GetCapturedStderr();
    if (c.prints) {
      EXPECT_TRUE(base::testing::matches(out, "switch_total [0-9]+\\.[0-9]{3}\n")) << out;
    } else {
      EXPECT_EQ(out, "") << (c.value ? c.value : "(unset)");
    }
  }
}

TEST(PerfPhase, TheVariableIsReadWhenThePhaseStarts) {
  EnvGuard flag("TAVRIN_PERF_LOG", "1");
  ::testing::internal::CaptureStderr();
  {
    Phase timed("activate");
    EnvGuard off("TAVRIN_PERF_LOG", nullptr);
    Phase untimed("stash_siblings");
  }
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(base::testing::matches(out, "activate [0-9]+\\.[0-9]{3}\n")) << out;
}

TEST(PerfPhase, MillisecondsWithThreeDecimals) {
  using std::chrono::nanoseconds;
  struct Case {
    nanoseconds elapsed;
    const char* line;
  } cases[] = {
      {nanoseconds(12'345'600), "switch_total 12.346\n"},
      {nanoseconds(400), "switch_total 0.000\n"},
      {nanoseconds(0), "switch_total 0.000\n"},
      {nanoseconds(2'500'000'000), "switch_total 2500.000\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(phase_line("switch_total", c.elapsed), c.line);
}

}  // namespace
}  // namespace app_lib::perf
