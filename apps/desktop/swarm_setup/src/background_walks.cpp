#include "app_lib/swarm_setup/background_walks.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app_lib/app_state.h"
#include "app_lib/background_tasks.h"
#include "app_lib/lan/walk_race.h"
#include "app_lib/unlock_steps.h"

namespace app_lib {

std::atomic<bool> CHECKPOINT_AUDIT_RUNNING{false};

namespace {

using messenger_app::face::CheckpointState;
using messenger_app::face::NetworkLease;
using messenger_app::face::SyncOutcome;

bool rejected(const messenger_app::face::ProvenHeaders& headers) {
  auto status = headers.checkpoint_status();
  return status && status->state == CheckpointState::Rejected;
}

// What a walk's thread carries; it owns all of it. `live` comes first, so it goes last.
struct Job {
  BackgroundTask live;
  AppHandle app;
  std::shared_ptr<AppState> state;
  std::filesystem::path profile;
  lan::RootlessWalk walk;
  NetworkLease lease;
  std::shared_ptr<const messenger_app::face::StopFlag> stop;
};

// The job of a walk of the open profile of `backend`, which has a worker.
Job make_job(const AppHandle& app, Backend& backend, lan::RootlessWalk walk, NetworkLease lease) {
  return Job{.app = app,
             .state = app.state<AppState>(),
             .profile = backend.profile_dir,
             .walk = std::move(walk),
             .lease = std::move(lease),
             .stop = backend.worker->stop_flag()};
}

// The worker stopped, or the walk was told to stop with the other background tasks.
bool stopped(const Job& job) { return job.stop->stop_raised() || job.live.stop_requested(); }

// Every 100 ms while the entry walks: stop when the worker stops or another profile (or none)
// is open; with the lock free, the progress so far is saved. A busy lock never waits.
bool entry_should_stop(Job& job) {
  if (stopped(job)) return true;
  auto backend = job.state->try_lock();
  if (!backend) return false;
  if (!(*backend)->is_open_profile(job.profile)) return true;
  (*backend)->face().first_contact().keep_proven_headers(*(*backend)->db, job.walk);
  return false;
}

// The walk's answer taken in under the lock: how the entry ended.
RootlessOutcome take_answer(Job& job, const lan::RootlessAnswer& answer, bool audit_owed) {
  UnlockSteps* services = nullptr;
  RootlessOutcome outcome;
  {
    auto backend = job.state->lock();
    if (!backend->is_open_profile(job.profile) || stopped(job)) return RootlessOutcome::Forget;
    messenger_app::face::Profile& db = *backend->db;
    if (backend->face().relays().pinned_root(db)) return RootlessOutcome::Untouched;
    if (!backend->face().first_contact().keep_proven_headers_required(db, job.walk))
      return RootlessOutcome::Failed;
    // The chain it walked was found false by the audit meanwhile: nothing of it is kept.
    if (audit_owed && rejected(*job.walk.headers)) return RootlessOutcome::Failed;
    const SyncOutcome settled = lan::settle_rootless_walk(db, job.walk, answer);
    std::fprintf(stderr, "[lan] rootless entry: %s\n",
                 std::string(messenger_app::face::debug_name(settled)).c_str());
    outcome = settled == SyncOutcome::RegistryUnreachable ? RootlessOutcome::Failed
                                                          : RootlessOutcome::Settled;
    backend->unlock_steps.ensure_and_publish_mailbox(*backend);
    services = &backend->unlock_steps;
  }
  services->maybe_start_arti_background(job.app);
  return outcome;
}

void run_entry(Job job, RootlessEntryRunning guard) {
  const bool audit_owed = job.walk.headers->checkpoint_pending();
  const lan::StopCheck stop = [&job] { return entry_should_stop(job); };
  if (auto answer = lan::ask_rootless_walk(job.walk, stop)) {
    guard.outcome = take_answer(job, *answer, audit_owed);
  } else if (stop()) {
    guard.outcome = RootlessOutcome::Forget;
  }
  // The lease goes back first; the guard books the outcome once the lock is no longer held.
  { NetworkLease released = std::move(job.lease); }
  { RootlessEntryRunning ended = std::move(guard); }
}

// Once the audit says "rejected", the gate forgets the profile so that the next mailbox fetch
// may start an entry at once. Called with the session locked.
void forget_entry_pace_if_rejected(const Job& job, RootlessEntry& entry) {
  if (!rejected(*job.walk.headers)) return;
  std::lock_guard lock(entry.mutex);
  entry.gate.forget_unless_running();
}

// Every 100 ms while the audit walks: stop when the worker stops, another profile (or none) is
// open or its progress cannot be saved.
bool audit_should_stop(Job& job, RootlessEntry& entry) {
  if (stopped(job)) return true;
  auto backend = job.state->try_lock();
  if (!backend) return false;
  if (!(*backend)->is_open_profile(job.profile)) return true;
  if (!(*backend)->face().first_contact().keep_proven_headers_required(*(*backend)->db, job.walk))
    return true;
  forget_entry_pace_if_rejected(job, entry);
  return false;
}

void run_audit(Job job, RootlessEntry& entry, std::atomic<bool>& running) {
  lan::ask_checkpoint_walk(job.walk, [&] { return audit_should_stop(job, entry); });
  {
    auto backend = job.state->lock();
    if (backend->is_open_profile(job.profile) && !stopped(job)) {
      (void)backend->face().first_contact().keep_proven_headers_required(*backend->db, job.walk);
      // The verdict can come after the last stop check.
      forget_entry_pace_if_rejected(job, entry);
    }
  }
  { NetworkLease released = std::move(job.lease); }
  running.store(false);
}

}  // namespace

bool start_checkpoint_audit(const AppHandle& app, Backend& backend, const BackgroundWalks& walks) {
  if (!backend.db || !backend.worker) return false;
  auto transport = backend.walk_transport();
  if (!transport) return false;
  std::atomic<bool>& running = *walks.audit_running;
  if (running.exchange(true)) return false;
  auto walk =
      lan::checkpoint_walk_due(backend.face(), *backend.db, *transport, walks.settle, walks.checks);
  std::optional<NetworkLease> lease;
  if (walk && backend.face().first_contact().keep_proven_headers_required(*backend.db, *walk))
    lease = backend.network_activity->try_enter();
  if (!lease) {
    running.store(false);
    return false;
  }
  Job job = make_job(app, backend, std::move(*walk), std::move(*lease));
  try {
    std::thread([job = std::move(job), entry = walks.entry, &running]() mutable {
      run_audit(std::move(job), *entry, running);
    }).detach();
  } catch (const std::system_error&) {
    // The job (and its lease) went with the thread that never started; later audits may run.
    running.store(false);
    return false;
  }
  return true;
}

bool start_rootless_entry(const AppHandle& app, Backend& backend, const BackgroundWalks& walks) {
  if (!backend.db || !backend.worker) return false;
  auto transport = backend.walk_transport();
  if (!transport) return false;
  RootlessEntry& entry = *walks.entry;
  {
    std::lock_guard lock(entry.mutex);
    if (!entry.gate.may_start(backend.profile_dir, entry.clock())) return false;
  }
  RootlessEntryRunning guard(entry, backend.profile_dir);
  auto walk =
      lan::rootless_walk_due(backend.face(), *backend.db, *transport, walks.settle, walks.checks);
  if (!walk) return false;
  auto lease = backend.network_activity->try_enter();
  if (!lease) return false;
  {
    std::lock_guard lock(entry.mutex);
    entry.gate.progress = walk->headers;
  }
  Job job = make_job(app, backend, std::move(*walk), std::move(*lease));
  try {
    std::thread([job = std::move(job), guard = std::move(guard)]() mutable {
      run_entry(std::move(job), std::move(guard));
    }).detach();
  } catch (const std::system_error&) {
    // The job and the guard went with the thread that never started: the lease is back and the
    // gate is released with no verdict.
    return false;
  }
  return true;
}

}  // namespace app_lib
