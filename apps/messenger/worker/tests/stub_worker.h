// A stand-in for the worker's main loop: it answers ready, keeps every job it receives (so a
// staged file lives as long as its job) and ends on the shutdown job or a closed channel.
// Optionally it opens its own connection at start, as the real worker does, and looks at the
// store when a send job arrives. Tests read what it saw under its mutex.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messenger_app/worker/messaging_worker.h"

namespace messenger_app::runtime::testing {

struct StubWorker {
  // Runs on the worker thread for each job, with the stub's own connection.
  std::function<void(messenger_store::EncryptedDb&, const Job&)> on_job;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Job> jobs;                  // guarded by mutex
  std::optional<Sender<UiEvent>> events;  // guarded by mutex
  std::string thread_name;                // guarded by mutex
  std::shared_ptr<CancellationFlags> flags;
  bool ended = false;  // guarded by mutex

  std::vector<uint8_t> tags();
  // Until `count` jobs came, at most 30 s.
  void wait_for_jobs(size_t count);

  WorkerBody body();
};

}  // namespace messenger_app::runtime::testing
