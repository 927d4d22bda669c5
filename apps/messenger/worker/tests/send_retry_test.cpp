// The waits of a text that waits for the network: first within seconds, twice as long each time
// up to a few minutes, jittered 80 % to 120 %, never shorter than a relay's Retry-After; and
// which failures are waited out at all.
#include "messenger_app/worker/send_retry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace messenger_app::runtime {
namespace {

using namespace std::chrono_literals;
using Code = messaging::UiFailureCode;

TEST(SendRetry, WaitsGrowFromSecondsToAFewMinutesWithinTheirJitter) {
  const SendRetrySchedule schedule;  // the program's own
  struct Case {
    uint32_t attempts;
    uint32_t retry_after_secs;
    std::chrono::milliseconds shortest, longest;
  } cases[] = {
      {1, 0, 4'000ms, 6'000ms},
      {2, 0, 8'000ms, 12'000ms},
      {3, 0, 16'000ms, 24'000ms},
      {6, 0, 128'000ms, 192'000ms},
      {7, 0, 240'000ms, 360'000ms},  // the cap of 300 s, jittered
      {1'000'000, 0, 240'000ms, 360'000ms},
      {1, 60, 60'000ms, 60'000ms},  // the relay's wait is longer than the schedule's
      {7, 3'600, 3'600'000ms, 3'600'000ms},
      {2, 5, 8'000ms, 12'000ms},  // and shorter: the schedule's own wait stands
  };
  for (const Case& c : cases) {
    for (uint64_t random :
         {uint64_t{0}, uint64_t{1}, uint64_t{12'345}, std::numeric_limits<uint64_t>::max()}) {
      const auto wait = send_retry_delay(schedule, c.attempts, random, c.retry_after_secs);
      EXPECT_GE(wait, c.shortest) << c.attempts << " attempts, random " << random;
      EXPECT_LE(wait, c.longest) << c.attempts << " attempts, random " << random;
    }
  }
  // The jitter spreads clients that failed together.
  EXPECT_NE(send_retry_delay(schedule, 3, 1, 0), send_retry_delay(schedule, 3, 7'777, 0));
}

TEST(SendRetry, OnlyTheRelaysBeingUnreachableFullOrThrottlingIsWaitedOut) {
  for (Code code : {Code::RelayUnreachable, Code::RelayThrottled, Code::RelayOutOfCapacity})
    EXPECT_TRUE(passes(code)) << int(code);
  for (Code code :
       {Code::AttachmentTooLarge, Code::ContactNotTrusted, Code::RouteUnavailable,
        Code::RecipientHasNoEnvelopeKey, Code::LetterQueueFull, Code::TextTooLong, Code::Internal})
    EXPECT_FALSE(passes(code)) << int(code);
}

}  // namespace
}  // namespace messenger_app::runtime
