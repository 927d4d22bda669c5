// LogCheckpointer: moves the store's write-ahead log into its main file from a read connection
// and a thread of its own, beside the writer, in place of the checkpoint SQLite runs inside the
// writer's commit each time the log holds another thousand pages. Should the thread fall behind,
// the writer's commit checkpoints once the log holds kCatchUpPages that no checkpoint moved yet,
// so that what the log holds beyond the main file stays bounded; a writer of many rows waits
// for the thread between its commits instead (wait_for_backlog). The full checkpoint of a durable
// write waits for a checkpoint of the thread that runs. Made and dropped by the thread that owns
// the writer's store, between its operations; the writer's store must outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <thread>

#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_store {

class LogCheckpointer {
 public:
  // Pages in the log after which the thread checkpoints.
  static constexpr int kThreadPages = 1000;
  // Pages in the log not yet moved after which the writer's commit checkpoints itself.
  static constexpr int kCatchUpPages = 8000;
  // Pages not yet moved past which a writer of many rows waits for the checkpoints.
  static constexpr int kBacklogPages = 2 * kThreadPages;
  // Pages in the log past which a writer of many rows waits until the checkpoints moved all of
  // them, so that its next commit starts the log over.
  static constexpr int kRestartPages = 4 * kThreadPages;

  // Takes the checkpoints of `writer`'s log over; fails when no read connection can be opened
  // (the writer then checkpoints as before).
  static StoreResult<std::unique_ptr<LogCheckpointer>> start(RelayStore& writer);
  // Stops the thread and gives the checkpoints back to the writer's commits.
  ~LogCheckpointer();
  LogCheckpointer(const LogCheckpointer&) = delete;
  LogCheckpointer& operator=(const LogCheckpointer&) = delete;

  // For a writer of many rows between two of its commits: waits while the log holds
  // kBacklogPages or more that no checkpoint moved yet, until a checkpoint ran, `longest`
  // passed or `stop` was requested, so that it does not outrun the checkpoints into the writer's
  // own catch-up, which holds the writer for as long as a checkpoint of its backlog takes. Once
  // the log holds kRestartPages, it waits (as long) until every page of it was moved, asking
  // the thread for checkpoints meanwhile: the log starts over only at a commit that finds it
  // all moved, which a writer that never pauses hardly ever lets happen, and a log that grows
  // by all a large harvest writes (hundreds of megabytes) makes each of its commits write new
  // pages that the kernel soon throttles. Any thread.
  void wait_for_backlog(std::chrono::milliseconds longest, std::stop_token stop) const;

  // How many checkpoints the thread ran; for tests.
  uint64_t checkpoints_run() const;

  struct State;  // shared with the writer's commit hook

 private:
  LogCheckpointer(RelayStore& writer, std::unique_ptr<RelayStore> reader);
  void run(std::stop_token stop);

  RelayStore& writer_;
  std::unique_ptr<RelayStore> reader_;  // the thread's
  std::shared_ptr<State> state_;
  std::jthread thread_;  // last: stopped before the rest goes
};

}  // namespace messenger_relay_store
