#include "messenger_app/cover/poll_jitter.h"

#include <gtest/gtest.h>

#include <map>

namespace messenger_app::cover {
namespace {

// Every value of the range is drawn, and nothing outside it: with 11 values about equally
// likely, 2000 draws miss one with a chance far below 1e-30.
TEST(PollJitter, DrawsEverySecondFromThreeToThirteenAndNothingElse) {
  std::map<uint64_t, int> seen;
  for (int i = 0; i < 2000; ++i) ++seen[jittered_poll_secs()];
  ASSERT_EQ(seen.size(), 11u);
  EXPECT_EQ(seen.begin()->first, 3u);
  EXPECT_EQ(seen.rbegin()->first, 13u);
  for (const auto& [secs, count] : seen) EXPECT_GT(count, 80) << secs;  // ~182 expected
}

}  // namespace
}  // namespace messenger_app::cover
