// A real worker main loop on a real profile database, with stand-in arms that record what ran.
// The first arm call can hold the worker until the test lets it go, so that jobs posted
// meanwhile wait in the channel and are drained, coalesced and ordered as one burst. The
// record is guarded by its own mutex; arms and drains run on the worker thread (the drains
// also on the thread of a wipe's fallback).
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/worker/messaging_worker.h"
#include "messenger_app/worker/worker_main.h"

namespace messenger_app::runtime::testing {

inline std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

inline RelayTarget target(std::string relay = "http://127.0.0.1:9") {
  return RelayTarget{std::move(relay), TransportConfig::direct()};
}

// What names a job in the record: its tag, then the message id of a send, the relay of a job
// that carries one, or the contact of a contact job.
std::string job_label(const Job& job);

class Record {
 public:
  void add(std::string entry);
  // Waits (at most 5 s) until `entry` has been recorded.
  bool wait_for(const std::string& entry);
  // Waits (at most 5 s) until `count` entries have been recorded.
  bool wait_for_count(size_t count);
  std::vector<std::string> entries();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;  // guarded by mutex_
};

// Lets one waiting side go on once.
class Latch {
 public:
  void open() {
    if (!std::exchange(was_opened_, true)) opened_.set_value();
  }
  void wait() const { gate_.wait(); }
  bool wait_for(std::chrono::milliseconds limit) const {
    return gate_.wait_for(limit) == std::future_status::ready;
  }

 private:
  bool was_opened_ = false;  // the opening thread's own
  std::promise<void> opened_;
  std::shared_future<void> gate_ = opened_.get_future().share();
};

// One profile directory with its keys, a record and the latch of the held arm.
struct WorkerHarness {
  messenger_store::EncryptedDb open_own();

  // Every arm records its job; the first call holds the worker until `release_` opens.
  JobArms recording_arms(bool hold_first = true);

  // A refresh membership whose refresh callback (run by job 0) records "0".
  std::optional<MailboxRefresh> recording_refresh();

  std::optional<MessagingWorker> spawn(WorkerHooks hooks, WorkerPolicies policies = {});

  // Waits (at most 5 s) for an event that `wanted` accepts, keeping the others.
  std::optional<UiEvent> wait_event(MessagingWorker& worker,
                                    const std::function<bool(const UiEvent&)>& wanted);

  messenger_app::testing::TempDir dir_;
  base::Secret<32> database_key_ = messenger_app::testing::test_key(1);
  base::Secret<32> history_key_ = messenger_app::testing::test_key(2);
  Record record_;
  std::atomic<bool> held_{false};
  Latch holding_;
  Latch release_;
  std::vector<UiEvent> events_;
};

}  // namespace messenger_app::runtime::testing
