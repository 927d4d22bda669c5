// The pace of the worker's check of its own bundle: soon after a text went out, at an idle pace
// otherwise, and never two checks closer than the pace that applies.
#include "messenger_app/worker/own_bundle_check.h"

#include <gtest/gtest.h>

namespace {

using messenger_app::runtime::OwnBundleCheck;
using namespace std::chrono_literals;

TEST(OwnBundleCheck, ATextBringsTheCheckWithinItsPaceAndIdleTimeAtItsOwn) {
  const OwnBundleCheck::Clock::time_point start{};
  struct Step {
    std::chrono::seconds at;
    bool text_sent;  // before the question at `at`
    bool due;
  };
  // From the worker's start, whose first publication counts as a check.
  // clang-format off
  const Step steps[] = {
      {1s, false, false},
      {599s, false, false},
      {600s, false, true},   // idle: ten minutes after the publication
      {601s, true, false},   // a text right after a check waits for its pace
      {629s, false, false},
      {630s, false, true},   // half a minute after the check
      {659s, false, false},  // the text was answered: idle again
      {1229s, false, false},
      {1230s, false, true},
      {2000s, true, true},   // a text long after the last check asks at once
      {2001s, true, false},
  };
  // clang-format on
  OwnBundleCheck check(start);
  for (const Step& step : steps) {
    if (step.text_sent) check.text_sent();
    EXPECT_EQ(check.take(start + step.at), step.due) << step.at.count() << " s";
  }
}

}  // namespace
