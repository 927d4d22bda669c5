// The body of an identity's "messaging-worker" thread: it owns the identity's second store
// connection and every per-worker value, runs the identity's network work one job at a time
// from the job channel (coalesced, ordered, gated by the network lease and the rotation
// recovery, raced against cancellation by the arms) and, between jobs, the periodic mailbox
// refresh, the pending on-chain confirmations, the texts waiting for the network and the start
// of each fetch cycle. Wipes, mailbox
// refreshes, resumed sends and the shutdown job are handled by the loop itself; every other kind
// goes to its arm. Everything here runs on the worker thread only.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/session_cache.h"
#include "messenger_app/runtime/cancellation.h"
#include "messenger_app/runtime/channel.h"
#include "messenger_app/worker/job.h"
#include "messenger_app/worker/job_rules.h"
#include "messenger_app/worker/messaging_worker.h"
#include "messenger_app/worker/own_bundle_check.h"
#include "messenger_app/worker/pending_confirm.h"
#include "messenger_app/worker/ui_event.h"
#include "messenger_app/worker/waiting_sends.h"
#include "messenger_crypto/session.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

// Loaded sessions by contact id, lent to the arms; emptied before every job and by a wipe.
using SessionCache = messaging::SessionCache;

// What an arm (and the confirmation step) works with: the worker's own connection and state,
// the race of the running job and the event channel.
struct JobContext {
  messenger_store::EncryptedDb& db;
  const messaging::HistoryKey& history_key;
  const std::filesystem::path& attachments_dir;
  JobRace& race;  // job_scope, the flags, current_send, interrupted_send
  SessionCache& session_cache;
  std::vector<PendingConfirm>& pending_confirms;  // an arm or a check may add entries
  bool& first_sync_done;
  const Sender<UiEvent>& events;
  const MailboxRefresh* mailbox_refresh;  // the worker's membership; none without one
  WaitingSends& waiting_sends;            // a send arm adds the texts it tries again
  OwnBundleCheck* own_bundle = nullptr;   // the worker's; none where an arm runs on its own

  // Sends an event; one that nobody receives any more is dropped.
  void report(UiEvent event) const;
  // Raises the refresh request of the worker's membership; nothing without one.
  void request_refresh() const;
};

// Runs one job of its kind; its network steps go through run_race.
using JobArm = std::function<void(JobContext&, Job&)>;
// The arms by tag. The loop handles tags 0, 1, 2 and 42 itself; a kind without an arm is dropped.
using JobArms = std::array<JobArm, kJobKinds>;
// One check of a due confirmation: its event; the entry is re-armed through the context's list.
using ConfirmStep = std::function<UiEvent(JobContext&, PendingConfirm)>;

struct WorkerHooks {
  JobArms arms;
  ConfirmStep confirm_step;  // empty: due confirmations are dropped unchecked
};

// How long the worker sleeps at most while a mailbox refresh is registered.
inline constexpr std::chrono::seconds kRefreshWakeInterval{30};
// The lease retry while a relay-settings change holds the network gate.
inline constexpr std::chrono::milliseconds kLeaseRetry{10};

// When an idle worker must wake: within kRefreshWakeInterval with a mailbox refresh, at the
// earliest due confirmation or at the loop's own next due time (the first waiting send, the next
// fetch cycle), whichever is first; nothing (wait for a job) with none of them.
std::optional<std::chrono::steady_clock::time_point> idle_deadline(
    std::chrono::steady_clock::time_point now, bool refreshing,
    std::span<const PendingConfirm> pending,
    std::optional<std::chrono::steady_clock::time_point> loop_due = std::nullopt);

// Runs the worker until `stop`, the shutdown job or a closed job channel. Answers ready false
// when the store does not open or its cancel hook cannot be installed.
void worker_main(WorkerStart start, const WorkerHooks& hooks);

// worker_main with these hooks, as the thread body that MessagingWorker starts.
WorkerBody worker_body(WorkerHooks hooks);

}  // namespace messenger_app::runtime
