#include "messenger_relay_store/log_checkpointer.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "base/log.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_store {

struct LogCheckpointer::State {
  std::shared_ptr<std::mutex> checkpoint;  // held while either connection checkpoints
  std::mutex mutex;
  std::condition_variable_any wake;
  std::condition_variable_any moved;  // a checkpoint ran
  bool due = false;                   // mutex: a commit left kThreadPages or more in the log
  uint64_t runs = 0;                  // mutex
  int log_pages = 0;    // mutex: the pages in the log after the last commit or checkpoint
  int moved_pages = 0;  // mutex: of those, the pages the last checkpoint had moved

  // The pages of the log that no checkpoint moved into the main file yet. mutex
  int unmoved() const { return log_pages > moved_pages ? log_pages - moved_pages : 0; }
  // After a commit that left `pages` in the log; a log that shrank started over. mutex
  void committed(int pages) {
    if (pages < log_pages) moved_pages = 0;
    log_pages = pages;
  }
  // After a checkpoint that found `logged` pages and had moved `moved` of them. A checkpoint
  // that began before the last commits saw fewer pages than the log holds now: it tells only
  // how far the moving came, not that the log was moved. mutex
  void checkpointed(int logged, int moved) {
    if (logged < 0 || moved < 0) return;
    if (logged < log_pages) {
      moved_pages = std::max(moved_pages, moved);
      return;
    }
    log_pages = logged;
    moved_pages = moved;
  }
};

namespace {

constexpr int kSqliteAutoCheckpointPages = 1000;

// Called by SQLite on the writer's thread after each commit, with the pages in the log. Only
// pages not yet moved count towards the catch-up: readers can keep a log whose every page was
// moved from starting over, and a checkpoint of it has nothing to do but wait for the thread's.
int on_commit(void* argument, sqlite3* db, const char*, int pages) {
  auto* state = static_cast<LogCheckpointer::State*>(argument);
  int unmoved = 0;
  {
    std::lock_guard lock(state->mutex);
    state->committed(pages);
    unmoved = state->unmoved();
  }
  if (unmoved >= LogCheckpointer::kCatchUpPages) {
    std::lock_guard lock(*state->checkpoint);
    int logged = -1, moved = -1;
    (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &moved);
    std::lock_guard noted(state->mutex);
    state->checkpointed(logged, moved);
  } else if (pages >= LogCheckpointer::kThreadPages) {
    {
      std::lock_guard lock(state->mutex);
      state->due = true;
    }
    state->wake.notify_one();
  }
  return SQLITE_OK;
}

}  // namespace

StoreResult<std::unique_ptr<LogCheckpointer>> LogCheckpointer::start(RelayStore& writer) {
  auto reader = TRY(writer.open_reader());
  return std::unique_ptr<LogCheckpointer>(
      new LogCheckpointer(writer, std::make_unique<RelayStore>(std::move(reader))));
}

LogCheckpointer::LogCheckpointer(RelayStore& writer, std::unique_ptr<RelayStore> reader)
    : writer_(writer), reader_(std::move(reader)), state_(std::make_shared<State>()) {
  state_->checkpoint = std::make_shared<std::mutex>();
  writer_.checkpoint_lock_ = state_->checkpoint;
  // Replaces SQLite's own hook, which checkpoints inside the commit.
  sqlite3_wal_hook(writer_.db_.handle(), on_commit, state_.get());
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

LogCheckpointer::~LogCheckpointer() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  sqlite3_wal_autocheckpoint(writer_.db_.handle(), kSqliteAutoCheckpointPages);
  writer_.checkpoint_lock_.reset();
}

void LogCheckpointer::wait_for_backlog(std::chrono::milliseconds longest,
                                       std::stop_token stop) const {
  std::unique_lock lock(state_->mutex);
  if (state_->log_pages >= kRestartPages) {
    const auto until = std::chrono::steady_clock::now() + longest;
    while (state_->unmoved() > 0) {
      const uint64_t runs = state_->runs;
      state_->due = true;
      state_->wake.notify_one();
      if (!state_->moved.wait_until(lock, stop, until, [&] { return state_->runs != runs; })) {
        return;
      }
    }
    return;
  }
  const uint64_t runs = state_->runs;
  state_->moved.wait_for(lock, stop, longest,
                         [&] { return state_->unmoved() < kBacklogPages || state_->runs != runs; });
}

uint64_t LogCheckpointer::checkpoints_run() const {
  std::lock_guard lock(state_->mutex);
  return state_->runs;
}

void LogCheckpointer::run(std::stop_token stop) {
  while (true) {
    {
      std::unique_lock lock(state_->mutex);
      if (!state_->wake.wait(lock, stop, [&] { return state_->due; })) return;
      state_->due = false;
    }
    std::lock_guard checkpoint(*state_->checkpoint);
    int logged = -1, moved = -1;
    int rc = sqlite3_wal_checkpoint_v2(reader_->db_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                       &logged, &moved);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
      base::diag("relay-store",
                 std::string("a checkpoint of the log failed: ") + sqlite3_errstr(rc));
    }
    {
      std::lock_guard lock(state_->mutex);
      state_->checkpointed(logged, moved);
      ++state_->runs;
    }
    state_->moved.notify_all();
  }
}

}  // namespace messenger_relay_store
