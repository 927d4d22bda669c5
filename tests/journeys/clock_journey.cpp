// The core keeps its own clock: the fetches and cover envelopes that reach the relay go at the
// same pace whether the window is shown or iconified. A page's timers slow down while the page is
// hidden; had the page driven the fetch cycle, cover traffic, which is there to hide when a
// person is active, would show when they looked away.
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "journey.h"

namespace journeys {
namespace {

using namespace std::chrono_literals;

// How long each pace is measured, in two halves, and the fetch pace, shortened from the cover
// traffic's 3 to 13 s so that 30 s hold twenty-four cycles. The relay keeps a cover envelope
// until the minute it came in is over, and a cycle's polls read what the mailbox still holds:
// once one minute's cover envelopes fill a page of fifty, every cycle makes one poll more until
// the minute turns, and whichever window held those seconds counted more fetches for a reason
// that is not the window's (at a cycle a second, the seconds 50 to 59 of every minute). At
// forty-eight cycles a minute the counts follow the pace alone, and a half holds a whole number
// of cycles.
constexpr auto kHalfWindow = 15s;
constexpr const char* kFetchIntervalMs = "1250";
constexpr int64_t kCyclesDue = 24;

struct Counts {
  int64_t fetches = 0;  // mailbox polls
  int64_t covers = 0;   // envelopes taken, which only the cover pings send here
  Counts& operator+=(const Counts& other) {
    fetches += other.fetches;
    covers += other.covers;
    return *this;
  }
};

class CoreClock : public Journey {
 protected:
  std::optional<Counts> counts(JourneyRelay& relay) {
    auto fetches = relay.counter("poll_requests_total");
    auto covers = relay.counter("accepted_envelopes_total");
    if (!fetches || !covers) return std::nullopt;
    return Counts{*fetches, *covers};
  }
  // What reaches the relay in kHalfWindow once the page says it is `hidden`.
  Counts over_half_a_window(Person& person, JourneyRelay& relay, bool hidden) {
    const std::string state = hidden ? "true" : "false";
    EXPECT_TRUE(person.page().wait("document.hidden === " + state, 20s))
        << "the page never saw itself " << (hidden ? "hidden" : "shown");
    auto before = counts(relay);
    std::this_thread::sleep_for(kHalfWindow);
    auto after = counts(relay);
    if (!before || !after) {
      ADD_FAILURE() << "the relay's metrics did not answer";
      return {};
    }
    return Counts{after->fetches - before->fetches, after->covers - before->covers};
  }
};

bool close_enough(int64_t a, int64_t b) {
  return std::abs(a - b) <= std::max<int64_t>(2, std::max(a, b) / 10);
}

TEST_F(CoreClock, FetchesAndCoverTrafficKeepTheirPaceWhileTheWindowIsIconified) {
  const std::string address = start_relay();
  Person& anna = person("anna", {{"TAVRIN_FETCH_INTERVAL_MS", kFetchIntervalMs}});
  ASSERT_NO_FATAL_FAILURE(anna.onboard());
  ASSERT_NO_FATAL_FAILURE(anna.save_relay(address));
  auto& p = anna.page();
  ASSERT_TRUE(p.click("Настройки", "nav"));
  ASSERT_TRUE(p.click("Локальные данные"));
  ASSERT_TRUE(p.tick("Маскирующий трафик"));
  JourneyRelay& relay = relay_at(address);
  // The cover pings reach the relay before anything is measured.
  auto first = counts(relay);
  ASSERT_TRUE(first);
  for (auto until = std::chrono::steady_clock::now() + 60s;
       counts(relay).value_or(Counts{}).covers < first->covers + 3;
       std::this_thread::sleep_for(200ms))
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "no cover envelope reached the relay";

  // Iconified, shown, shown, iconified: a machine whose load drifts during the minute slows
  // both paces alike, rather than whichever half came last.
  ASSERT_TRUE(anna.window().start_window_manager());
  Counts iconified, shown;
  ASSERT_TRUE(anna.window().iconify());
  iconified += over_half_a_window(anna, relay, true);
  ASSERT_TRUE(anna.window().show());
  shown += over_half_a_window(anna, relay, false);
  shown += over_half_a_window(anna, relay, false);
  ASSERT_TRUE(anna.window().iconify());
  iconified += over_half_a_window(anna, relay, true);

  // Half the cycles due in each window shows the clock ran at all.
  EXPECT_GE(shown.fetches, kCyclesDue / 2) << "the fetch cycle did not keep its pace at all";
  EXPECT_GE(shown.covers, kCyclesDue / 2) << "the cover traffic did not keep its pace at all";
  EXPECT_TRUE(close_enough(iconified.fetches, shown.fetches))
      << "fetches: " << iconified.fetches << " iconified, " << shown.fetches << " shown";
  EXPECT_TRUE(close_enough(iconified.covers, shown.covers))
      << "cover envelopes: " << iconified.covers << " iconified, " << shown.covers << " shown";
}

}  // namespace
}  // namespace journeys
