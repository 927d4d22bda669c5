/*
 * Sets up what a worker test needs: a profile database, arms and a refresh callback that log
 * labels, and a worker started on that profile. The test posts jobs, the callbacks fill the shared
 * record on the worker thread, and the test waits on the record or on events. The callbacks keep a
 * pointer to the harness, so it must outlive the worker.
 */
#include "worker_harness.h"

#include <algorithm>

#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/vaultflow/unlock.h"

namespace messenger_app::runtime::testing {

std::string job_label(const Job& job) {
  // The first matching branch wins, so their order decides the label: a sync posted with relay "r"
  // and "c" becomes "5r". A payload that matches no branch leaves the bare tag, as "32" for a
  // balance query.
  std::string name = std::visit(
      [](const auto& payload) -> std::string {
        if constexpr (requires { payload.message.message_id; }) {
          return payload.message.message_id;
        } else if constexpr (requires { payload.file; }) {
          return payload.message_id;
        } else if constexpr (requires { payload.target.relay; }) {
          return payload.target.relay;
        } else if constexpr (requires { payload.contact_id; }) {
          return payload.contact_id;
        } else {
          return "";
        }
      },
      job.kind);
  return std::to_string(job.tag()) + name;
}

void Record::add(std::string entry) {
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  changed_.notify_all();
}

bool Record::wait_for(const std::string& entry) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(5),
                           [&] { return std::ranges::find(entries_, entry) != entries_.end(); });
}

bool Record::wait_for_count(size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return entries_.size() >= count; });
}

std::vector<std::string> Record::entries() {
  std::lock_guard lock(mutex_);
  return entries_;
}

messenger_store::EncryptedDb WorkerHarness::open_own() {
  messenger_app::testing::make_profile_database(dir_.path(), database_key_);
  return MUST(vaultflow::open_db(dir_.path(), database_key_));
}

JobArms WorkerHarness::recording_arms(bool hold_first) {
  JobArms arms;
  for (size_t tag = 3; tag < kJobKinds - 1; ++tag) {
    arms[tag] = [this, hold_first](JobContext&, Job& job) {
      record_.add(job_label(job));
      // The label is recorded before the hold, so a test can already see which job is being held.
      // The exchange lets one call through here, and later calls return at once.
      if (hold_first && !held_.exchange(true)) {
        holding_.open();
        release_.wait();
      }
    };
  }
  return arms;
}

std::optional<MailboxRefresh> WorkerHarness::recording_refresh() {
  return MailboxRefresh::join(
      MailboxRefreshBudget::create(),
      [this](messenger_store::EncryptedDb&, const CancellationFlags&) { record_.add("0"); });
}

std::optional<MessagingWorker> WorkerHarness::spawn(WorkerHooks hooks, WorkerPolicies policies) {
  messenger_app::testing::make_profile_database(dir_.path(), database_key_);
  return MessagingWorker::spawn_with_policies(dir_.path(), database_key_, history_key_,
                                              std::move(policies), worker_body(std::move(hooks)));
}

std::optional<UiEvent> WorkerHarness::wait_event(
    MessagingWorker& worker, const std::function<bool(const UiEvent&)>& wanted) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    while (auto event = worker.try_recv()) {
      if (wanted(*event)) return event;
      // Kept events are not looked at again by a later call, so waits have to follow the order in
      // which the events arrive.
      events_.push_back(std::move(*event));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

}  // namespace messenger_app::runtime::testing
