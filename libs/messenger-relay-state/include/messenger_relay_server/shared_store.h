// SharedStore: the relay's store and the threads that run store work for the routes, so that no
// I/O thread ever waits on the store. Writes go to one writer thread that commits them in
// groups: it takes every job waiting (up to kMaxBatch; a batch holding a durable write also
// takes those that queue while it runs), runs them in one transaction, each in its own
// savepoint, commits once, and only then lets each job answer, on a thread of its own while the
// writer goes on with the next batch. A batch of jobs that may run again (Rerun::Allowed) first
// runs without savepoints, which on an encrypted file saves a page encryption for each page
// each job writes; should a job or a write scope in it be rolled back after it changed a row,
// the batch is rolled back and run again with a savepoint for each job, so that the outcome is
// the same. Pure reads run on a pool of read connections (one per core, WAL), beside the writer
// and beside each other, and the log is checkpointed beside them too (LogCheckpointer). The roster
// peers' descriptor cache lives in a store file of its own, with its own connection, lock and log
// (cache_locked, cache_read). Shared by the routes, the metrics, the sweeper and the start-up; any
// thread may use it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "http/server/faults.h"
#include "messenger_relay_server/task_pool.h"
#include "messenger_relay_store/log_checkpointer.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_server {

using messenger_relay_store::RelayError;
using messenger_relay_store::RelayStore;

class SharedStore {
 public:
  // Most jobs committed together.
  static constexpr size_t kMaxBatch = 256;

  // Opens the read connections (one per core) next to `store`; where one cannot be opened its
  // reads run on the writer's connection instead. `descriptor_cache` is the store file of the
  // roster peers' descriptors; without one (a store handed in alone) the cache lives on
  // `store`'s connection.
  SharedStore(RelayStore store, bool admin_token_held,
              std::optional<RelayStore> descriptor_cache = std::nullopt);
  // Work still queued is dropped; work that runs is finished first.
  ~SharedStore();
  SharedStore(const SharedStore&) = delete;
  SharedStore& operator=(const SharedStore&) = delete;

  // Runs `work(store)` on the calling thread on the writer's connection, between two batches,
  // each store operation committing by itself.
  template <class F>
  auto locked(F&& work) -> std::invoke_result_t<F, RelayStore&> {
    std::lock_guard lock(mutex_);
    return std::forward<F>(work)(store_);
  }

  // For a task that writes many rows through `locked`, before each hold: waits, at most
  // `longest`, while the log's checkpoints are behind (LogCheckpointer::wait_for_backlog); at
  // once where the writer checkpoints its own log.
  void wait_for_log_checkpoints(std::chrono::milliseconds longest, std::stop_token stop) const {
    if (checkpoints_) checkpoints_->wait_for_backlog(longest, std::move(stop));
  }

  // Runs `work(cache)` on the calling thread on the descriptor cache's writing connection, each
  // store operation committing by itself. The cache's file has its own lock and log, so that a
  // harvest that writes the cache in many holds neither waits for the mail's writer nor holds
  // it, and the frames it logs are never flushed by an admission's commit.
  template <class F>
  auto cache_locked(F&& work) -> std::invoke_result_t<F, RelayStore&> {
    if (!cache_) return locked(std::forward<F>(work));
    std::lock_guard lock(cache_mutex_);
    return std::forward<F>(work)(*cache_);
  }

  // Runs `job(cache)` on the calling thread on a read connection of the descriptor cache, which
  // never waits on the cache's writer. The job must only read.
  template <class F>
  auto cache_read(F&& job) -> std::invoke_result_t<F, RelayStore&> {
    if (!cache_) return with_reader(job);
    std::unique_ptr<RelayStore> reader = idle_cache_reader();
    if (!reader) return cache_locked(job);
    GiveBack give_back{cache_readers_mutex_, cache_readers_, reader};
    return job(*reader);
  }

  // wait_for_log_checkpoints for a task that writes many rows through `cache_locked`.
  void wait_for_cache_checkpoints(std::chrono::milliseconds longest, std::stop_token stop) const {
    if (!cache_) return wait_for_log_checkpoints(longest, std::move(stop));
    if (cache_checkpoints_) cache_checkpoints_->wait_for_backlog(longest, std::move(stop));
  }

  // Whether a job's work may run more than once: Allowed when it reads and writes nothing but
  // the store and what it returns, so that a run whose writes were rolled back leaves no trace.
  enum class Rerun { Never, Allowed };

  // A job of the group commit. `work(store)` runs on the writer thread inside the batch, in a
  // savepoint that is kept when `keep(result)` and rolled back otherwise. After the batch's
  // commit returned, `finish(result)` runs on the thread that answers for the writer; when the
  // commit failed, and nothing of the batch is kept, `finish(std::nullopt)`, or, for a `finish`
  // that takes a second argument, `finish(std::nullopt, why)` with the store's error kind (a full
  // disk is not a fault of the relay). Jobs run, and finish, in the order written.
  template <class Work, class Keep, class Finish>
  void write(Work work, Keep keep, Finish finish, Rerun rerun = Rerun::Never) {
    using R = std::invoke_result_t<Work&, RelayStore&>;
    struct Job final : WriteJob {
      Job(Work w, Keep k, Finish f, Rerun r)
          : WriteJob(r), work(std::move(w)), keep(std::move(k)), done(std::move(f)) {}
      // A job that throws is rolled back and answers as an uncommitted one; one that throws
      // while it answers leaves its responder to answer 500 as the job is dropped.
      bool run(RelayStore& store) override {
        try {
          result.emplace(work(store));
          return keep(*result);
        } catch (...) {
          http::server::count_connection_fault();
          result.reset();
          return false;
        }
      }
      void finish(std::optional<RelayError> failure) override {
        if (failure) result.reset();
        try {
          if constexpr (std::is_invocable_v<Finish&, std::optional<R>, RelayError>) {
            done(std::move(result), failure.value_or(RelayError::Internal));
          } else {
            done(std::move(result));
          }
        } catch (...) {
          http::server::count_connection_fault();
        }
      }
      Work work;
      Keep keep;
      Finish done;
      std::optional<R> result;
    };
    enqueue_write(
        std::make_unique<Job>(std::move(work), std::move(keep), std::move(finish), rerun));
  }

  // Runs `job(store)` on a reader thread with a read connection that sees every commit whose
  // jobs have answered. The job must only read.
  template <class F>
  void read(F&& job) {
    readers_pool_.post([this, job = std::forward<F>(job)]() mutable { with_reader(job); });
  }

  // Runs `job()` on a reader thread without a connection: for checks (signatures, parsing)
  // that should keep neither an I/O thread nor the writer waiting.
  template <class F>
  void beside(F&& job) {
    readers_pool_.post(std::forward<F>(job));
  }

  // The writes a poll implies, merged per mailbox and written with the next batch.
  void note_poll(std::string_view mailbox, bool by_owner, int64_t now);

  // Whether an operator admin token was installed at opening; fixed for the process.
  bool admin_token_held() const { return admin_token_held_; }

  // How many batches and jobs the writer committed; for tests and benchmarks.
  struct WriterCounts {
    uint64_t batches = 0;
    uint64_t jobs = 0;
  };
  WriterCounts writer_counts() const;

 private:
  struct WriteJob {
    explicit WriteJob(Rerun rerun) : rerun(rerun) {}
    virtual ~WriteJob() = default;
    const Rerun rerun;
    // Whether its writes are kept.
    virtual bool run(RelayStore& store) = 0;
    // With the kind of the store's failure when the batch was not committed.
    virtual void finish(std::optional<RelayError> failure) = 0;
  };
  struct PollNote {
    bool by_owner = false;
    int64_t now = 0;
  };

  // A batch the writer ran, whose jobs answer in the order they were written.
  struct Answers {
    std::vector<std::unique_ptr<WriteJob>> jobs;
    std::optional<RelayError> failure;  // none: committed
  };

  void enqueue_write(std::unique_ptr<WriteJob> job);
  // Moves waiting jobs onto `jobs`, up to kMaxBatch in all; with `rerunnable_only`, only the
  // leading ones that may run again. Called with queue_mutex_ held.
  void take_waiting(std::vector<std::unique_ptr<WriteJob>>& jobs, bool rerunnable_only = false);
  void writer_loop(std::stop_token stop);
  // Lets the jobs of each batch answer once it is over, so that the writer goes on with the
  // next batch meanwhile.
  void answer_loop(std::stop_token stop);
  // Runs one batch; answers nothing when it committed, else why not.
  std::optional<RelayError> commit_batch(std::vector<std::unique_ptr<WriteJob>>& jobs,
                                         std::map<std::string, PollNote>& notes);
  // Runs the notes and the jobs in the open batch; false when it can no longer commit (`lost`
  // then says why) or, run without savepoints, must run again with them.
  bool run_batch(std::vector<std::unique_ptr<WriteJob>>& jobs,
                 std::map<std::string, PollNote>& notes, RelayError& lost);

  // Puts a read connection back among the idle ones however its job ends, an exception included.
  struct GiveBack {
    std::mutex& mutex;
    std::vector<std::unique_ptr<RelayStore>>& idle;
    std::unique_ptr<RelayStore>& reader;
    ~GiveBack() {
      std::lock_guard lock(mutex);
      idle.push_back(std::move(reader));
    }
  };

  // An idle read connection of the descriptor cache, or a new one; null when none opens, and
  // from then on at once.
  std::unique_ptr<RelayStore> idle_cache_reader();

  template <class F>
  auto with_reader(F& job) -> std::invoke_result_t<F&, RelayStore&> {
    std::unique_ptr<RelayStore> reader;
    {
      std::lock_guard lock(readers_mutex_);
      if (!readers_.empty()) {
        reader = std::move(readers_.back());
        readers_.pop_back();
      }
    }
    if (!reader) return locked(job);
    GiveBack give_back{readers_mutex_, readers_, reader};
    return job(*reader);
  }

  std::mutex mutex_;  // the writer's connection: held by a batch or by `locked`
  RelayStore store_;  // guarded by mutex_
  // Moves the log into the main file beside the writer; null where it could not start.
  std::unique_ptr<messenger_relay_store::LogCheckpointer> checkpoints_;
  const bool admin_token_held_;
  std::mutex cache_mutex_;           // the descriptor cache's writing connection
  std::optional<RelayStore> cache_;  // guarded by cache_mutex_; set for the process
  // Moves the cache's log into its file; before cache_ is gone. Null where it could not start.
  std::unique_ptr<messenger_relay_store::LogCheckpointer> cache_checkpoints_;
  std::mutex cache_readers_mutex_;
  std::vector<std::unique_ptr<RelayStore>> cache_readers_;  // cache_readers_mutex_: the idle ones
  bool cache_readers_open_ = true;  // cache_readers_mutex_: false once one failed to open

  mutable std::mutex queue_mutex_;
  std::condition_variable_any queue_ready_;
  std::deque<std::unique_ptr<WriteJob>> queue_;  // queue_mutex_
  std::map<std::string, PollNote> poll_notes_;   // queue_mutex_
  WriterCounts counts_;                          // queue_mutex_

  std::mutex readers_mutex_;
  std::vector<std::unique_ptr<RelayStore>> readers_;  // readers_mutex_: the idle ones
  std::mutex answers_mutex_;
  std::condition_variable_any answers_ready_;
  std::deque<Answers> answers_;  // answers_mutex_

  // Last: stopped and joined before the connections are gone; the writer first, then the
  // thread that answers what it ran.
  TaskPool readers_pool_;
  std::jthread answerer_;
  std::jthread writer_;
};

using StoreHandle = std::shared_ptr<SharedStore>;

// Moves the opened store behind the shared handle; called once per process.
StoreHandle shared(RelayStore store, bool admin_token_held,
                   std::optional<RelayStore> descriptor_cache = std::nullopt);

}  // namespace messenger_relay_server
