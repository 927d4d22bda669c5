/*
 * Grants refreshes to the members of one shared budget, in turn and one at a time. join puts a
 * member at the back of the ring; refresh_epoch_if_due can grant only the front one, when the
 * hourly interval has passed or a clock jump or request is pending. The InFlight guard it returns
 * blocks further grants until destroyed. Ring, times and pending marks are shared under the
 * budget's mutex.
 */
#include "messenger_app/runtime/mailbox_refresh.h"

#include <algorithm>
#include <limits>

#include "messenger_app/runtime/cancellation.h"

namespace messenger_app::runtime {
namespace {

// The clock is read before the mutex is taken, so another member may have stored a later time: now
// 5 and then 7 gives 0, not a huge wrapped gap.
uint64_t since(uint64_t now, uint64_t then) { return now >= then ? now - then : 0; }

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

}  // namespace

RefreshClocks RefreshClocks::system() {
  return {[] { return std::chrono::steady_clock::now(); },
          [] {
            auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
            return std::max<int64_t>(secs, 0);
          }};
}

bool refresh_jump_seen(uint64_t mono_gap, int64_t wall_before, int64_t wall_now) {
  if (mono_gap >= kRefreshJumpSecs) return true;
  // Drift counts in both directions: wall time going from 100 to 400 over a mono_gap of 10 gives
  // 290, and going back from 400 to 100 gives 310.
  __int128 drift = static_cast<__int128>(saturating_sub(wall_now, wall_before)) -
                   static_cast<__int128>(mono_gap);
  if (drift < 0) drift = -drift;
  return drift >= kRefreshJumpSecs;
}

MailboxRefreshBudget::MailboxRefreshBudget(RefreshClocks clocks)
    : clocks_(std::move(clocks)), started_(clocks_.mono()) {
  // Starting from zero would make the first check take the whole Unix time for a jump.
  state_.last_check_wall = std::max<int64_t>(clocks_.wall_unix_secs(), 0);
}

std::shared_ptr<MailboxRefreshBudget> MailboxRefreshBudget::create(RefreshClocks clocks) {
  return std::shared_ptr<MailboxRefreshBudget>(new MailboxRefreshBudget(std::move(clocks)));
}

uint64_t MailboxRefreshBudget::mono_secs() const {
  auto elapsed = clocks_.mono() - started_;
  if (elapsed.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

MailboxRefresh MailboxRefresh::join(std::shared_ptr<MailboxRefreshBudget> budget,
                                    RefreshCallback refresh) {
  uint64_t member;
  {
    std::lock_guard lock(budget->mutex_);
    member = budget->state_.next_member++;
    budget->state_.ring.push_back(member);
  }
  return MailboxRefresh(std::move(budget), std::move(refresh), member);
}

// A departed member left in the ring would block the others for good once it reached the front.
MailboxRefresh::~MailboxRefresh() {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  std::erase(budget_->state_.ring, member_);
}

MailboxRefresh::InFlight::~InFlight() {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  budget_->state_.in_flight = false;
}

std::optional<MailboxRefresh::InFlight> MailboxRefresh::refresh_epoch_if_due(
    const CancellationFlags& flags) {
  const uint64_t mono = budget_->mono_secs();
  const int64_t wall = std::max<int64_t>(budget_->clocks_.wall_unix_secs(), 0);
  if (flags.cancel_raised()) return std::nullopt;

  std::lock_guard lock(budget_->mutex_);
  MailboxRefreshState& s = budget_->state_;
  if (s.in_flight || s.ring.empty() || s.ring.front() != member_) return std::nullopt;
  // Both marks are stored ahead of the early returns below, so a request or jump that comes too
  // soon still counts at a later check.
  if (budget_->requested_.exchange(false)) s.requested_seen = true;
  if (refresh_jump_seen(since(mono, s.last_check_mono), s.last_check_wall, wall)) s.gap_seen = true;
  s.last_check_mono = mono;
  s.last_check_wall = wall;

  if (since(mono, s.last_refresh) < kRefreshFloorSecs) return std::nullopt;
  // An hourly refresh settles pending marks too, but leaves last_gap_refresh alone, so it does not
  // restart the wait between gap refreshes.
  if (since(mono, s.last_hourly) >= kRefreshHourlySecs) {
    s.last_hourly = mono;
  } else {
    if (!s.gap_seen && !s.requested_seen) return std::nullopt;
    if (s.last_gap_refresh && since(mono, *s.last_gap_refresh) < kRefreshGapMinSecs)
      return std::nullopt;
    s.last_gap_refresh = mono;
  }
  s.last_refresh = mono;
  s.requested_seen = false;
  s.gap_seen = false;
  s.in_flight = true;
  // The turn passes on: ring 1, 2, 3 becomes 2, 3, 1.
  s.ring.push_back(s.ring.front());
  s.ring.pop_front();
  return InFlight(budget_);
}

}  // namespace messenger_app::runtime
