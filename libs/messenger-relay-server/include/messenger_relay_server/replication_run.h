// One replication run: workers that push the signed request to targets taken from a shared
// queue, one retry per target, and a supervisor that cuts the run off at its time limit and
// adds the outcome to the replication counters. Workers and supervisor are threads; each worker
// holds one permit of a ReplicationBudget for its whole life. Any thread may start a run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "messenger_relay_protocol/replicate.h"
#include "messenger_relay_server/replication.h"

namespace messenger_relay_server {

// A counting semaphore with a non-waiting acquire; lives as long as any run that took from it.
class ReplicationBudget {
 public:
  explicit ReplicationBudget(uint64_t permits) : free_(permits) {}

  // Held by a worker; returned when dropped.
  class Permit {
   public:
    explicit Permit(ReplicationBudget* budget) : budget_(budget) {}
    Permit(Permit&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)) {}
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (budget_) budget_->release();
    }

   private:
    ReplicationBudget* budget_;
  };

  std::optional<Permit> try_acquire();
  uint64_t available() const;

 private:
  void release();

  mutable std::mutex mutex_;
  uint64_t free_;  // guarded by mutex_
};

// The process-wide budget, made on first use with replication_max_inflight() permits.
ReplicationBudget& replication_budget();

struct RunSettings {
  std::chrono::milliseconds retry_delay{500};
  std::chrono::milliseconds run_limit{180000};
};

// What a run did, as its supervisor added it to the counters.
struct RunReport {
  uint64_t wanted = 0;
  uint64_t accepted = 0;
  uint64_t budget_dropped = 0;
  uint64_t peer_failures = 0;
  bool timed_out = false;
  bool short_run = false;
};

// Starts up to `copies` workers over the first 16 targets and the supervisor that ends the run;
// `done` (if any) gets the report once the counters are updated. With no copy wanted nothing
// happens and `done` is not called.
void start_replication_run(std::vector<ReplicaTarget> targets, ReplicateRequest request,
                           std::optional<std::string> proxy, uint64_t copies,
                           ReplicationBudget& budget, RunSettings settings = {},
                           std::function<void(const RunReport&)> done = {});

}  // namespace messenger_relay_server
