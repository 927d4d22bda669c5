/*
 * Runs the stub's loop on the worker thread and lets a test wait for its progress. A job passes
 * through the hook, then into the shared list under the mutex, and only then are waiters woken.
 * The loop captures the stub by pointer, so the stub must outlive the worker.
 */
#include "stub_worker.h"

#include <pthread.h>

#include <chrono>

#include "messenger_app/vaultflow/unlock.h"

namespace messenger_app::runtime::testing {

std::vector<uint8_t> StubWorker::tags() {
  std::lock_guard lock(mutex);
  std::vector<uint8_t> out;
  for (const Job& job : jobs) out.push_back(job.tag());
  return out;
}

void StubWorker::wait_for_jobs(size_t count) {
  std::unique_lock lock(mutex);
  // Bounded, so that a job never posted fails the test that waits for it instead of hanging it.
  changed.wait_for(lock, std::chrono::seconds(30), [&] { return jobs.size() >= count; });
}

WorkerBody StubWorker::body() {
  return [this](WorkerStart start) {
    auto db = vaultflow::open_db(start.profile_dir, start.database_key);
    if (!db.has_value()) {
      start.ready.send(false);
      return;
    }
    {
      // Filled before the ready answer, so a test that has its handle finds these already set.
      std::lock_guard lock(mutex);
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      thread_name = name;
      events = start.events;
      flags = start.control.flags;
    }
    start.ready.send(true);
    while (std::optional<Job> job = start.jobs.recv()) {
      // Called without the mutex, so the hook may lock it itself. Its effects are complete before
      // the job is counted by `wait_for_jobs`.
      if (on_job) on_job(*db, *job);
      // Read now, because the job is moved away below.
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

}  // namespace messenger_app::runtime::testing
