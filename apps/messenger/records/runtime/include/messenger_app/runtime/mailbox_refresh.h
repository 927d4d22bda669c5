// The mailbox refresh budget: one record per program, shared by every messaging worker, that
// decides which worker runs the periodic mailbox refresh and when. Only the front of a ring of
// members may refresh; refreshes are at least 300 s apart, hourly as a rule, and sooner (at
// most once an hour) after a suspend, a wall-clock jump or an explicit request. Each refresh
// turns the ring by one, so identities take turns. The budget's state is under one mutex, held
// for the bookkeeping of one check, join or leave and never during a refresh callback.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace messenger_store {
class EncryptedDb;
}

namespace messenger_app::runtime {

class CancellationFlags;

// The monotonic clock (which stands still while the machine is suspended) and the wall clock
// in Unix seconds (0 before 1970); tests inject both.
struct RefreshClocks {
  std::function<std::chrono::steady_clock::time_point()> mono;
  std::function<int64_t()> wall_unix_secs;
  static RefreshClocks system();
};

// A refresh callback, run on the worker thread with the worker's store and its flags.
using RefreshCallback =
    std::function<void(messenger_store::EncryptedDb&, const CancellationFlags&)>;

// What the budget has seen; all monotonic values are whole seconds since the budget's creation.
struct MailboxRefreshState {
  std::optional<uint64_t> last_gap_refresh;
  uint64_t last_check_mono = 0;
  int64_t last_check_wall = 0;
  uint64_t last_hourly = 0;
  uint64_t last_refresh = 0;
  bool requested_seen = false;
  bool gap_seen = false;
  std::deque<uint64_t> ring;  // member ids, front first
  uint64_t next_member = 0;
  bool in_flight = false;
};

inline constexpr uint64_t kRefreshJumpSecs = 90;
inline constexpr uint64_t kRefreshFloorSecs = 300;
inline constexpr uint64_t kRefreshHourlySecs = 3600;
inline constexpr uint64_t kRefreshGapMinSecs = 3600;

class MailboxRefreshBudget {
 public:
  static std::shared_ptr<MailboxRefreshBudget> create(
      RefreshClocks clocks = RefreshClocks::system());

  // Asks for a refresh outside the hourly rhythm; taken by the ring front at its next check.
  void request_refresh() { requested_.store(true); }
  // Whether a request waits that no ring front has taken yet.
  bool refresh_requested() const { return requested_.load(); }

 private:
  friend class MailboxRefresh;
  explicit MailboxRefreshBudget(RefreshClocks clocks);
  uint64_t mono_secs() const;

  const RefreshClocks clocks_;
  const std::chrono::steady_clock::time_point started_;
  std::mutex mutex_;
  MailboxRefreshState state_;  // guarded by mutex_
  std::atomic<bool> requested_{false};
};

// One worker's membership in the budget's ring: joining appends it at the back, dropping it
// removes it. Owned by the worker (moved into its thread); the budget is shared.
class MailboxRefresh {
 public:
  // Marks a granted refresh as running; dropping it lets the next grant happen.
  class InFlight {
   public:
    InFlight(InFlight&& other) noexcept : budget_(std::move(other.budget_)) {}
    InFlight& operator=(InFlight&&) = delete;
    ~InFlight();

   private:
    friend class MailboxRefresh;
    explicit InFlight(std::shared_ptr<MailboxRefreshBudget> budget) : budget_(std::move(budget)) {}
    std::shared_ptr<MailboxRefreshBudget> budget_;
  };

  static MailboxRefresh join(std::shared_ptr<MailboxRefreshBudget> budget, RefreshCallback refresh);
  MailboxRefresh(MailboxRefresh&& other) noexcept = default;
  MailboxRefresh& operator=(MailboxRefresh&&) = delete;
  ~MailboxRefresh();

  uint64_t member() const { return member_; }
  const RefreshCallback& refresh() const { return refresh_; }
  // Asks the budget for a refresh outside the hourly rhythm (a poll that found a gap).
  void request_refresh() const {
    if (budget_) budget_->request_refresh();
  }
  // Run once when the worker starts and by the mailbox refresh job, outside the budget; empty
  // when not set.
  const RefreshCallback& after_unlock() const { return after_unlock_; }
  void set_after_unlock(RefreshCallback callback) { after_unlock_ = std::move(callback); }

  // The periodic check, on the worker thread with a network lease held: a guard when this
  // member may refresh now (the caller then runs `refresh` unless cancelled), else nothing.
  std::optional<InFlight> refresh_epoch_if_due(const CancellationFlags& flags);

 private:
  MailboxRefresh(std::shared_ptr<MailboxRefreshBudget> budget, RefreshCallback refresh,
                 uint64_t member)
      : budget_(std::move(budget)), refresh_(std::move(refresh)), member_(member) {}

  std::shared_ptr<MailboxRefreshBudget> budget_;  // empty once moved from
  RefreshCallback refresh_;
  RefreshCallback after_unlock_;
  uint64_t member_;
};

// Whether two checks `mono_gap` monotonic seconds and `wall_now - wall_before` wall seconds
// apart show a suspend or a clock jump: a monotonic gap of 90 s or more, or a drift of 90 s or
// more between the two clocks, computed without overflow.
bool refresh_jump_seen(uint64_t mono_gap, int64_t wall_before, int64_t wall_now);

}  // namespace messenger_app::runtime
