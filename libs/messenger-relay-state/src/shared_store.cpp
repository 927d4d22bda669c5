#include "messenger_relay_server/shared_store.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/processors.h"
#include "messenger_relay_server/relay_clock.h"

namespace messenger_relay_server {

namespace {

// The writer thread's name, as /proc shows it: a profile or a load driver (bench_relay_load)
// tells the one writer's time from the rest by it.
constexpr const char* kWriterThreadName = "relay-writer";

// One read connection per core the relay may run on, within reason.
unsigned reader_count() { return std::clamp(base::processors_available(), 2u, 16u); }

}  // namespace

SharedStore::SharedStore(RelayStore store, bool admin_token_held,
                         std::optional<RelayStore> descriptor_cache)
    : store_(std::move(store)),
      admin_token_held_(admin_token_held),
      cache_(std::move(descriptor_cache)),
      readers_pool_(reader_count()) {
  for (unsigned i = 0; i < reader_count(); ++i) {
    auto reader = store_.open_reader();
    if (!reader) {
      base::diag("relay-store",
                 "a read connection could not be opened; its reads run on the "
                 "writer's connection: " +
                     messenger_relay_store::display(reader.error()));
      continue;
    }
    readers_.push_back(std::make_unique<RelayStore>(std::move(reader).value()));
  }
  auto checkpoints = messenger_relay_store::LogCheckpointer::start(store_);
  if (checkpoints) {
    checkpoints_ = std::move(checkpoints).value();
  } else {
    base::diag("relay-store", "the log is checkpointed by the writer's commits: " +
                                  messenger_relay_store::display(checkpoints.error()));
  }
  if (cache_) {
    auto cache_checkpoints = messenger_relay_store::LogCheckpointer::start(*cache_);
    if (cache_checkpoints) {
      cache_checkpoints_ = std::move(cache_checkpoints).value();
    } else {
      base::diag("relay-store", "the descriptor cache's log is checkpointed by its commits: " +
                                    messenger_relay_store::display(cache_checkpoints.error()));
    }
  }
  answerer_ = std::jthread([this](std::stop_token stop) { answer_loop(stop); });
  writer_ = std::jthread([this](std::stop_token stop) { writer_loop(stop); });
  pthread_setname_np(writer_.native_handle(), kWriterThreadName);
}

SharedStore::~SharedStore() {
  writer_.request_stop();
  queue_ready_.notify_all();
}

std::unique_ptr<RelayStore> SharedStore::idle_cache_reader() {
  {
    std::lock_guard lock(cache_readers_mutex_);
    if (!cache_readers_.empty()) {
      auto reader = std::move(cache_readers_.back());
      cache_readers_.pop_back();
      return reader;
    }
    if (!cache_readers_open_) return nullptr;
  }
  // Opening reads only what the writer fixed at its opening (its file, key and limits), so one
  // that failed fails again: the cache's reads then run on its writing connection from now on,
  // as the store's do where its readers could not be opened.
  auto opened = cache_->open_reader();
  if (!opened) {
    bool first = false;
    {
      std::lock_guard lock(cache_readers_mutex_);
      first = std::exchange(cache_readers_open_, false);
    }
    if (first) {
      base::diag("relay-store",
                 "a read connection of the descriptor cache could not be opened; its reads run on "
                 "its writing connection: " +
                     messenger_relay_store::display(opened.error()));
    }
    return nullptr;
  }
  return std::make_unique<RelayStore>(std::move(opened).value());
}

void SharedStore::enqueue_write(std::unique_ptr<WriteJob> job) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(job));
  }
  queue_ready_.notify_one();
}

void SharedStore::note_poll(std::string_view mailbox, bool by_owner, int64_t now) {
  {
    std::lock_guard lock(queue_mutex_);
    PollNote& note = poll_notes_[std::string(mailbox)];
    note.by_owner = note.by_owner || by_owner;
    note.now = std::max(note.now, now);
  }
  queue_ready_.notify_one();
}

SharedStore::WriterCounts SharedStore::writer_counts() const {
  std::lock_guard lock(queue_mutex_);
  return counts_;
}

void SharedStore::writer_loop(std::stop_token stop) {
  std::vector<std::unique_ptr<WriteJob>> jobs;
  std::map<std::string, PollNote> notes;
  while (true) {
    {
      std::unique_lock lock(queue_mutex_);
      if (!queue_ready_.wait(lock, stop, [&] { return !queue_.empty() || !poll_notes_.empty(); })) {
        return;
      }
      take_waiting(jobs);
      notes.swap(poll_notes_);
    }
    std::optional<RelayError> failure = commit_batch(jobs, notes);
    {
      std::lock_guard lock(queue_mutex_);
      if (!failure) {
        ++counts_.batches;
        counts_.jobs += jobs.size();
      }
    }
    {
      std::lock_guard lock(answers_mutex_);
      answers_.push_back(Answers{std::move(jobs), failure});
    }
    answers_ready_.notify_one();
    jobs.clear();
    notes.clear();
  }
}

void SharedStore::take_waiting(std::vector<std::unique_ptr<WriteJob>>& jobs, bool rerunnable_only) {
  size_t take = std::min(queue_.size(), kMaxBatch - std::min(jobs.size(), kMaxBatch));
  for (size_t i = 0; i < take; ++i) {
    if (rerunnable_only && queue_.front()->rerun != Rerun::Allowed) return;
    jobs.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
}

void SharedStore::answer_loop(std::stop_token stop) {
  std::deque<Answers> ready;
  while (true) {
    {
      std::unique_lock lock(answers_mutex_);
      // Stopped, it still answers every batch the writer handed over before it ended.
      answers_ready_.wait(lock, stop, [&] { return !answers_.empty(); });
      if (answers_.empty()) return;
      ready.swap(answers_);
    }
    for (auto& batch : ready) {
      for (auto& job : batch.jobs) job->finish(batch.failure);
    }
    ready.clear();
  }
}

std::optional<RelayError> SharedStore::commit_batch(std::vector<std::unique_ptr<WriteJob>>& jobs,
                                                    std::map<std::string, PollNote>& notes) {
  std::lock_guard lock(mutex_);
  auto failure_of = [](messenger_relay_store::RelayResult<void> done) {
    return done ? std::nullopt : std::optional<RelayError>(done.error());
  };
  RelayError lost = RelayError::Internal;
  bool rerunnable = std::all_of(jobs.begin(), jobs.end(),
                                [](const auto& job) { return job->rerun == Rerun::Allowed; });
  // The time of each minute with a committed batch is kept as the store's newest write, for the
  // clock check at the next start; a failure to keep it costs only that minute's record. It is
  // the relay clock's time, never a system clock the relay does not trust: a clock set ahead
  // while the relay ran must not pass for the time at the next start.
  auto committed = [&] {
    auto failure = failure_of(store_.commit_batch());
    if (!failure) (void)store_.note_write_time(relay_clock().now());
    return failure;
  };
  if (rerunnable) {
    if (auto begun = store_.begin_batch(true); !begun) return begun.error();
    if (run_batch(jobs, notes, lost)) return committed();
    // Rolled back whole; the run with savepoints below gives each job its own outcome.
    store_.abandon_batch();
  }
  if (auto begun = store_.begin_batch(); !begun) return begun.error();
  if (!run_batch(jobs, notes, lost)) {
    store_.abandon_batch();
    return lost;
  }
  return committed();
}

bool SharedStore::run_batch(std::vector<std::unique_ptr<WriteJob>>& jobs,
                            std::map<std::string, PollNote>& notes, RelayError& lost) {
  // Each in its savepoint; false when the batch can no longer commit.
  auto in_savepoint = [&](auto&& run) {
    if (auto begun = store_.begin_job(); !begun) {
      lost = begun.error();
      return false;
    }
    bool kept = run();
    auto ended = store_.end_job(kept);
    if (!ended) lost = ended.error();
    return ended && !store_.batch_needs_rerun();
  };
  bool sound = true;
  // A poll's own writes never fail it; a failure is already logged by the store.
  for (const auto& [mailbox, note] : notes) {
    sound = sound && in_savepoint([&, &mailbox = mailbox, &note = note] {
              return bool(store_.record_poll(mailbox, note.by_owner, note.now));
            });
  }
  for (size_t i = 0; sound && i < jobs.size(); ++i) {
    sound = in_savepoint([&] { return jobs[i]->run(store_); });
    // A durable batch's commit and checkpoint cost the same for one job as for many, so the
    // jobs that queued while it ran join it; a batch without savepoints takes only those that
    // may run again.
    if (sound && i + 1 == jobs.size() && store_.batch_durable()) {
      std::lock_guard queue_lock(queue_mutex_);
      take_waiting(jobs, store_.batch_without_savepoints());
    }
  }
  return sound;
}

StoreHandle shared(RelayStore store, bool admin_token_held,
                   std::optional<RelayStore> descriptor_cache) {
  return std::make_shared<SharedStore>(std::move(store), admin_token_held,
                                       std::move(descriptor_cache));
}

}  // namespace messenger_relay_server
