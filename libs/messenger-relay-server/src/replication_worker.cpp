// A replication run's workers and supervisor, and the process-wide budget they share.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <stop_token>
#include <system_error>
#include <thread>

#include "base/stoppable_pause.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/peer_relay_client.h"
#include "messenger_relay_server/replication_run.h"

namespace messenger_relay_server {

namespace {

using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayClientError;
using Kind = RelayClientError::Kind;
using Clock = std::chrono::steady_clock;

// Bounds how far one run can fall back; targets past the sixteenth are dropped from its queue.
constexpr size_t kMaxTargetsPerRun = 16;

// Indexes into RelayCounters::replication.
enum Counter : size_t {
  kRuns,
  kCopiesWanted,
  kCopiesAccepted,
  kShortRuns,
  kRetries,
  kPeerFailures,
  kPeerNoMailbox,
  kBudgetDropped
};

void add(Counter counter, uint64_t amount) { counters().replication[counter].fetch_add(amount); }

enum class Outcome { Accepted, NoMailbox, Retryable, Failed };

// Only failures that may pass with time are worth a second try. A peer without the mailbox is kept
// apart from a failure, because it must not make the run count as short.
Outcome classify(
    const base::Result<messenger_relay_protocol::ReplicateResponse, RelayClientError>& answer) {
  if (answer) return Outcome::Accepted;
  switch (answer.error().kind()) {
    case Kind::NotFound:
      return Outcome::NoMailbox;
    case Kind::RelayUnavailable:
    case Kind::RateLimited:
    case Kind::Server:
    case Kind::ProxyRequired:
      return Outcome::Retryable;
    default:
      return Outcome::Failed;
  }
}

// Shared by a run's workers and its supervisor.
struct RunState {
  ReplicateRequest request;  // read-only once the run starts
  std::optional<std::string> proxy;
  RunSettings settings;

  std::mutex mutex;
  std::deque<ReplicaTarget> queue;  // guarded by mutex
  // Raised before a worker's thread is started, so that the supervisor cannot see zero while one
  // is still on its way.
  size_t running = 0;               // guarded by mutex: workers not yet ended
  std::condition_variable ended;    // signalled as each worker ends

  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> peer_failures{0};

  // Takes the target off the queue under the lock, so no two workers of a run try the same queue
  // entry.
  std::optional<ReplicaTarget> next_target() {
    std::lock_guard lock(mutex);
    if (queue.empty()) return std::nullopt;
    ReplicaTarget target = std::move(queue.front());
    queue.pop_front();
    return target;
  }
};

// Delivers at most one copy, moving down the queue past targets that fail or lack the mailbox.
void replicate_with_fallback(std::stop_token stop, RunState& run) {
  while (!stop.stop_requested()) {
    auto target = run.next_target();
    if (!target) return;
    std::optional<std::string_view> proxy;
    if (run.proxy) proxy = *run.proxy;
    auto client = peer_relay_client(target->base_url, proxy, target->pin);
    // Stays Failed when no client could be made, so the worker goes on to the next target.
    Outcome outcome = Outcome::Failed;
    if (client) {
      outcome = classify(client->replicate(run.request, stop));
      // One retry per target, after retry_delay. If the second try is Retryable too, it is counted
      // below as a peer failure.
      if (outcome == Outcome::Retryable && !stop.stop_requested()) {
        add(kRetries, 1);
        if (!base::pause_unless_stopped(run.settings.retry_delay, stop)) return;
        outcome = classify(client->replicate(run.request, stop));
      }
    }
    // Outcomes seen after a stop are not counted, so a call cut short by the supervisor is not
    // blamed on the peer.
    if (stop.stop_requested()) return;
    switch (outcome) {
      case Outcome::Accepted:
        run.accepted.fetch_add(1);
        return;
      case Outcome::NoMailbox:
        add(kPeerNoMailbox, 1);
        break;
      case Outcome::Retryable:
      case Outcome::Failed:
        run.peer_failures.fetch_add(1);
        add(kPeerFailures, 1);
        break;
    }
  }
}

// Runs on its own detached thread and shares ownership of the run and its workers, so the caller
// of start_replication_run need not wait.
void supervise(std::shared_ptr<RunState> run, std::shared_ptr<std::vector<std::jthread>> workers,
               RunReport report, std::function<void(const RunReport&)> done) {
  {
    std::unique_lock lock(run->mutex);
    // The predicate also covers a run whose workers have all ended already, or that never got one:
    // it returns at once and is not timed out.
    report.timed_out = !run->ended.wait_until(lock, Clock::now() + run->settings.run_limit,
                                              [&] { return run->running == 0; });
  }
  // Stops what still runs and waits for it, so that the run's counters are final.
  for (auto& worker : *workers) worker.request_stop();
  // Destroying each jthread joins it. The run's mutex must be free by now, since a worker takes it
  // to lower running before it ends.
  workers->clear();
  report.accepted = run->accepted.load();
  report.peer_failures = run->peer_failures.load();
  add(kRuns, 1);
  add(kCopiesWanted, report.wanted);
  add(kCopiesAccepted, report.accepted);
  add(kBudgetDropped, report.budget_dropped);
  // A shortfall alone is not enough. With 2 wanted and 1 accepted, the run is not short if the
  // other targets merely lacked the mailbox; it is after a timeout, a peer failure or a dropped
  // copy.
  report.short_run = report.accepted < report.wanted &&
                     (report.timed_out || report.peer_failures > 0 || report.budget_dropped > 0);
  if (report.short_run) add(kShortRuns, 1);
  if (done) done(report);
}

}  // namespace

// Returns nothing when the budget is used up instead of waiting for a permit to come free.
std::optional<ReplicationBudget::Permit> ReplicationBudget::try_acquire() {
  std::lock_guard lock(mutex_);
  if (free_ == 0) return std::nullopt;
  --free_;
  return Permit(this);
}

uint64_t ReplicationBudget::available() const {
  std::lock_guard lock(mutex_);
  return free_;
}

void ReplicationBudget::release() {
  std::lock_guard lock(mutex_);
  ++free_;
}

ReplicationBudget& replication_budget() {
  // Built on the first call, so the limit is read from the environment once and later changes to
  // it have no effect.
  static ReplicationBudget budget(replication_max_inflight());
  return budget;
}

// Starts up to copies workers over one shared queue and leaves a supervisor to finish the run. The
// permits point back to budget, so it must outlive the workers.
void start_replication_run(std::vector<ReplicaTarget> targets, ReplicateRequest request,
                           std::optional<std::string> proxy, uint64_t copies,
                           ReplicationBudget& budget, RunSettings settings,
                           std::function<void(const RunReport&)> done) {
  if (copies == 0) return;
  auto run = std::make_shared<RunState>();
  run->request = std::move(request);
  run->proxy = std::move(proxy);
  run->settings = settings;
  if (targets.size() > kMaxTargetsPerRun) targets.resize(kMaxTargetsPerRun);
  run->queue.assign(std::make_move_iterator(targets.begin()),
                    std::make_move_iterator(targets.end()));

  RunReport report;
  report.wanted = copies;
  auto workers = std::make_shared<std::vector<std::jthread>>();
  for (uint64_t i = 0; i < copies; ++i) {
    // The permit moves into the worker's closure and is held while the worker runs. Without one,
    // this copy is dropped and counted, and the loop goes on.
    auto permit = budget.try_acquire();
    if (!permit) {
      ++report.budget_dropped;
      continue;
    }
    {
      std::lock_guard lock(run->mutex);
      ++run->running;
    }
    try {
      workers->emplace_back([run, permit = std::move(*permit)](std::stop_token stop) {
        replicate_with_fallback(stop, *run);
        std::lock_guard lock(run->mutex);
        --run->running;
        run->ended.notify_all();
      });
    } catch (const std::system_error&) {
      // No thread to be had: the copy is dropped like one without budget.
      std::lock_guard lock(run->mutex);
      // Takes back the count raised above; otherwise the supervisor would wait until run_limit for
      // a worker that never existed.
      --run->running;
      ++report.budget_dropped;
    }
  }
  try {
    // The workers are handed over by shared pointer, so they are still at hand below if this
    // thread cannot be started.
    std::thread(supervise, run, workers, report, std::move(done)).detach();
  } catch (const std::system_error&) {
    // The workers end on their own; the run goes uncounted rather than block the caller.
    for (auto& worker : *workers) {
      worker.request_stop();
      // Without detaching, the jthread destructor would join and block the caller. Each worker
      // holds the run itself, so its state stays alive.
      worker.detach();
    }
  }
}

}  // namespace messenger_relay_server
