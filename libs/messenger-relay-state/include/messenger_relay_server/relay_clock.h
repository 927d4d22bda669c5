// The time the relay's expiry runs on. The system clock is taken as it reads only while it is
// trusted: from a start at which it agreed with the store's newest write, and for as long as it
// keeps step with the boot clock (which counts suspended time too and is never set). Otherwise
// the relay counts its own time: the last trusted time plus the boot clock's run since, which can
// only fall behind the true time (time the relay was off is not counted), so that what it keeps
// expires late, never early. A time the chain vouches for trusts the system clock again. One per
// process (relay_clock()); any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace messenger_relay_server {

// How far the system clock may move against the boot clock between two readings, and read
// before the store's newest write at start-up: the record's minute, and the steps of a clock
// kept by NTP.
inline constexpr int64_t kClockStepTolerance = 300;
// How far the system clock may read after the chain tip's header time and still agree with it
// (a chain may go that long without a block), and before it (a header may be stamped ahead).
inline constexpr int64_t kChainTimeAfterSlack = 6 * 3600;
inline constexpr int64_t kChainTimeBeforeSlack = 2 * 3600;

class RelayClock {
 public:
  using Reading = std::function<int64_t()>;
  // The system clock (now_secs) and the boot clock (CLOCK_BOOTTIME), in seconds.
  static int64_t system_secs();
  static int64_t boot_secs();
  explicit RelayClock(Reading wall = system_secs, Reading boot = boot_secs);

  // After a start whose system clock was not trusted: counts from `trusted`, the store's newest
  // write, until confirm() trusts the system clock.
  void count_from(int64_t trusted);
  // What expiry, polls and the store's newest-write record go by.
  int64_t now();
  // What something arriving is stamped with: the later of the system clock and now(), so that it
  // lives at least its whole life whichever of the two turns out right.
  int64_t arrival();
  bool trusted();
  // `reference`: the time of the chain tip's header. A system clock that reads no more than
  // kChainTimeAfterSlack after it and kChainTimeBeforeSlack before it is trusted from here on;
  // answers whether it is.
  bool confirm(int64_t reference);

 private:
  int64_t now_locked();

  std::mutex mutex_;
  Reading wall_;
  Reading boot_;
  int64_t base_time_;  // a trusted time, read at base_boot_
  int64_t base_boot_;
  bool trusted_ = true;
};

RelayClock& relay_clock();

}  // namespace messenger_relay_server
