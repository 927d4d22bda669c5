// A stand-in for the worker's main loop: it answers ready, keeps every job it receives (so a
// staged file lives as long as its job) and ends on the shutdown job or a closed channel.
// Optionally it opens its own connection at start, as the real worker does, and looks at the
// store when a send job arrives. Tests read what it saw under its mutex.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messenger_app/vaultflow/unlock.h"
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

  std::vector<uint8_t> tags() {
    std::lock_guard lock(mutex);
    std::vector<uint8_t> out;
    for (const Job& job : jobs) out.push_back(job.tag());
    return out;
  }
  void wait_for_jobs(size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return jobs.size() >= count; });
  }

  WorkerBody body() {
    return [this](WorkerStart start) {
      auto db = vaultflow::open_db(start.profile_dir, start.database_key);
      if (!db.has_value()) {
        start.ready.send(false);
        return;
      }
      {
        std::lock_guard lock(mutex);
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        events = start.events;
        flags = start.control.flags;
      }
      start.ready.send(true);
      while (std::optional<Job> job = start.jobs.recv()) {
        if (on_job) on_job(*db, *job);
        bool last = job->tag() == kShutdownTag;
        {
          std::lock_guard lock(mutex);
          jobs.push_back(std::move(*job));
        }
        changed.notify_all();
        if (last) break;
      }
      std::lock_guard lock(mutex);
      ended = true;
    };
  }
};

}  // namespace messenger_app::runtime::testing
