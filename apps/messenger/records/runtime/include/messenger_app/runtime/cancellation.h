// The cancellation flags of one messaging worker and the race that every network step of a job
// runs under. The flags are shared (by reference counting) between the worker handle, its wipe
// handle and the worker thread; they are atomics that any thread may read and raise. A race is
// run by the worker thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>

namespace messenger_app::runtime {

// The data kinds a job touches and a wipe removes; bits of `job_scope` and of the wipe mask.
inline constexpr uint8_t kScopeNone = 0;
inline constexpr uint8_t kScopeMessages = 1;
inline constexpr uint8_t kScopeContacts = 2;
inline constexpr uint8_t kScopeGroups = 4;
inline constexpr uint8_t kScopeAll = kScopeMessages | kScopeContacts | kScopeGroups;

class RaceWatch;

// `stop` (the worker is shutting down, never lowered), `cancel` (a shutdown or a pending wipe)
// and the wipe mask (the kinds the pending wipes remove). Raising a flag stops the running race
// at once when the race's scope is due for cancellation, so the requester never waits on the
// worker for it. Thread-safe; the race slot is guarded by race_mutex_.
class CancellationFlags {
 public:
  // Raises `stop` and `cancel`: every race with a non-zero scope ends cancelled.
  void raise_stop();
  // ORs `mask` into the wipe mask and raises `cancel`: races whose scope meets the mask end.
  void request_wipe(uint8_t mask);
  // Clears the wipe mask and lowers `cancel`; the wipe job calls it once its wipe is done.
  void finish_wipe();

  bool stop_raised() const { return stop_.load(); }
  bool cancel_raised() const { return cancel_.load(); }
  uint8_t wipe_mask() const { return wipe_mask_.load(); }

  // Whether a job of `scope` must end now: `stop`, or `cancel` with a wipe of its data.
  // Scope 0 is never due. The store's cancel hook uses the same predicate without `stop`.
  bool cancellation_due(uint8_t scope) const;
  // `cancel` with a wipe of the data of `scope`: the store refuses that job's writes.
  bool wipe_due(uint8_t scope) const;

 private:
  friend class RaceWatch;
  void stop_running_race_if_due();

  std::atomic<bool> stop_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<uint8_t> wipe_mask_{0};
  std::mutex race_mutex_;
  std::stop_source* running_ = nullptr;  // guarded by race_mutex_
  uint8_t running_scope_ = 0;            // guarded by race_mutex_
};

// A send job's (chat id, message id).
struct SendRef {
  std::string chat_id;
  std::string message_id;
  bool operator==(const SendRef&) const = default;
};

// What the races of the running job read and write. Owned by the worker thread; `job_scope`
// is also read by the store's cancel hook on that thread.
struct JobRace {
  std::shared_ptr<CancellationFlags> flags = std::make_shared<CancellationFlags>();
  std::atomic<uint8_t> job_scope{kScopeAll};
  std::optional<SendRef> current_send;      // the running send job, for tags 3 and 4
  std::optional<SendRef> interrupted_send;  // the last send cut short, taken by the next wipe
};

// The stop source of one race, registered with the flags for as long as the race runs, so a
// request stops it within the requester's call. Worker thread only.
class RaceWatch {
 public:
  RaceWatch(CancellationFlags& flags, uint8_t scope);
  ~RaceWatch();
  RaceWatch(const RaceWatch&) = delete;
  RaceWatch& operator=(const RaceWatch&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  bool stopped() const { return source_.stop_requested(); }
  // Unregisters and says whether the race ended cancelled: stopped while it ran, or due now.
  bool finish();

 private:
  CancellationFlags& flags_;
  uint8_t scope_;
  bool registered_ = true;
  std::stop_source source_;
};

// Runs one network step of a job under the cancellation race and answers its result, or
// nothing when the race ended cancelled. `step` is a blocking call that takes the race's
// std::stop_token and passes it to every relay request. `job_scope` is read once: with scope 0
// the step runs to its end whatever is requested. Otherwise cancellation is checked before the
// step starts and after it returns, so cancellation wins ties and a result that arrives after
// a request is dropped; a cancelled race copies `current_send` into `interrupted_send`.
template <class Step>
auto run_race(JobRace& race, Step&& step)
    -> std::optional<std::invoke_result_t<Step&, std::stop_token>> {
  static_assert(!std::is_void_v<std::invoke_result_t<Step&, std::stop_token>>,
                "a raced step answers a value");
  uint8_t scope = race.job_scope.load();
  if (scope == kScopeNone) return std::invoke(step, std::stop_token{});
  RaceWatch watch(*race.flags, scope);
  if (!watch.stopped()) {
    auto result = std::invoke(step, watch.token());
    if (!watch.finish()) return result;
  }
  race.interrupted_send = race.current_send;
  return std::nullopt;
}

}  // namespace messenger_app::runtime
