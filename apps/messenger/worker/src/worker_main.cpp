#include "messenger_app/worker/worker_main.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "messenger_app/media/media_store.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/onion/onion_route.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_app/vaultflow/unlock.h"
#include "messenger_app/worker/abandoned_broadcasts.h"
#include "messenger_app/worker/data_wipe.h"
#include "messenger_app/worker/failure_texts.h"
#include "messenger_app/worker/kept_file.h"
#include "messenger_app/worker/pending_sends.h"
#include "messenger_app/worker/send_record.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"

namespace messenger_app::runtime {

namespace store = messenger_store;

void JobContext::report(UiEvent event) const { (void)events.send(std::move(event)); }

void JobContext::request_refresh() const {
  if (mailbox_refresh) mailbox_refresh->request_refresh();
}

namespace {

using Clock = std::chrono::steady_clock;

// Whether the loop goes on after a step.
enum class Flow { Next, End };

class WorkerLoop {
 public:
  WorkerLoop(WorkerStart start, const WorkerHooks& hooks, store::EncryptedDb db)
      : jobs_(std::move(start.jobs)),
        events_(std::move(start.events)),
        ready_(std::move(start.ready)),
        control_(std::move(start.control)),
        database_key_(std::move(start.database_key)),
        history_key_(std::move(start.history_key)),
        db_(std::move(db)),
        attachments_dir_(start.profile_dir / "attachments"),
        hooks_(hooks) {
    race_.flags = control_.flags;
  }
  WorkerLoop(const WorkerLoop&) = delete;
  WorkerLoop& operator=(const WorkerLoop&) = delete;

  // Start-up up to the ready answer and the after-unlock refresh; false when it failed.
  bool start_up();
  void run();

 private:
  // What waiting for a network lease gave: nothing to hold without a gate.
  struct LeaseWait {
    bool cancelled = false;
    std::optional<NetworkLease> lease;
  };
  LeaseWait take_lease() const;

  enum class Periodic { Done, RestartPass, End };
  Periodic periodic_step();
  // Queues the fetch cycle's round when it is due and draws the time of the next.
  void fetch_cycle_step();
  // The earlier of the first waiting send and the next fetch cycle.
  std::optional<Clock::time_point> loop_due();
  void confirmation_pass();
  Flow run_job(Job job);
  void run_wipe(jobs::Wipe& wipe);
  Flow dispatch(Job& job);
  void refresh_now();
  void resume_pending_sends(jobs::ResumePendingSends& resume);
  void fail_if_still_sending(const SendRef& send);

  JobContext context() {
    return JobContext{db_,
                      history_key_,
                      attachments_dir_,
                      race_,
                      session_cache_,
                      pending_confirms_,
                      first_sync_done_,
                      events_,
                      control_.mailbox_refresh ? &*control_.mailbox_refresh : nullptr,
                      waiting_sends_,
                      &own_bundle_};
  }
  void report(UiEvent event) const { (void)events_.send(std::move(event)); }

  // Declared so that, on the way out, the confirmations and queues go first and the job
  // receiver last; the race outlives the store, whose cancel hook reads it.
  Receiver<Job> jobs_;
  Sender<UiEvent> events_;
  Sender<bool> ready_;
  WorkerControl control_;
  base::Secret<32> database_key_;
  messaging::HistoryKey history_key_;
  JobRace race_;
  store::EncryptedDb db_;
  SessionCache session_cache_;
  std::filesystem::path attachments_dir_;
  JobQueues queues_;
  std::vector<PendingConfirm> pending_confirms_;
  WaitingSends waiting_sends_;
  // Which relays lately gave an onion route no answer: the routes of every job of this worker ask
  // them last, so that one cut off costs the worker one hedge, not one for every route.
  messaging::SilentCandidates silent_candidates_;
  bool first_sync_done_ = false;
  OwnBundleCheck own_bundle_{Clock::now()};
  std::optional<Clock::time_point> next_cycle_;  // with a fetch cycle: when it starts next
  const WorkerHooks& hooks_;
};

bool WorkerLoop::start_up() {
  // A job whose data a requested wipe removes cannot write any more.
  auto hooked =
      db_.cancel_operations_when([flags = control_.flags.get(), scope = &race_.job_scope] {
        return flags->wipe_due(scope->load());
      });
  if (!hooked) {
    ready_.send(false);
    return false;
  }
  std::error_code ec;
  if (std::filesystem::exists(attachments_dir_, ec))
    (void)media::migrate_plaintext_dir(media::media_key(history_key_), attachments_dir_);
  (void)messaging::forget_requests_declined_by_hiding(db_, history_key_, attachments_dir_);
  (void)messaging::fail_abandoned_attachment_rows(db_, history_key_);
  send_record::end_interrupted_groups(db_, history_key_,
                                      failure_code_text(messaging::UiFailureCode::Internal));
  fail_abandoned_broadcasts(db_);
  ready_.send(true);
  if (control_.fetch_cycle) next_cycle_ = Clock::now();

  const auto& refresh = control_.mailbox_refresh;
  if (refresh && refresh->after_unlock()) {
    LeaseWait lease = take_lease();
    if (!lease.cancelled && !control_.flags->stop_raised() && !control_.flags->cancel_raised())
      refresh->after_unlock()(db_, *control_.flags);
  }
  return true;
}

WorkerLoop::LeaseWait WorkerLoop::take_lease() const {
  if (!control_.network_activity) return {};
  for (;;) {
    if (control_.flags->cancel_raised()) return {.cancelled = true};
    if (auto lease = control_.network_activity->try_enter()) return {.lease = std::move(lease)};
    std::this_thread::sleep_for(kLeaseRetry);
  }
}

void WorkerLoop::run() {
  for (;;) {
    race_.job_scope = kScopeAll;
    if (control_.flags->stop_raised()) return;
    if (!control_.flags->cancel_raised() &&
        (control_.mailbox_refresh || !pending_confirms_.empty())) {
      Periodic periodic = periodic_step();
      if (periodic == Periodic::End) return;
      if (periodic == Periodic::RestartPass) continue;
    }
    fetch_cycle_step();

    while (true) {
      auto received = jobs_.try_recv();
      auto* job = std::get_if<Job>(&received);
      if (!job) break;
      queues_.receive(std::move(*job));
    }
    for (jobs::SendMsg& due : waiting_sends_.take_due(Clock::now()))
      queues_.resumed.push_back(Job{std::move(due)});

    JobQueues::Picked picked = queues_.pick();
    // A send dropped ahead of its wipe goes with its row; the staged copy of a file's goes now.
    picked.dropped.clear();
    std::optional<Job> job = std::move(picked.job);
    if (!job) {
      auto deadline = idle_deadline(Clock::now(), control_.mailbox_refresh.has_value(),
                                    pending_confirms_, loop_due());
      if (deadline) {
        auto received = jobs_.recv_for(std::max(Clock::duration::zero(), *deadline - Clock::now()));
        if (std::holds_alternative<RecvEnd>(received)) {
          if (std::get<RecvEnd>(received) == RecvEnd::Disconnected) return;
          continue;
        }
        job = std::move(std::get<Job>(received));
      } else {
        job = jobs_.recv();
        if (!job) return;
      }
    }
    if (run_job(std::move(*job)) == Flow::End) return;
  }
}

WorkerLoop::Periodic WorkerLoop::periodic_step() {
  LeaseWait lease = take_lease();
  if (lease.cancelled) return Periodic::RestartPass;
  if (auto& refresh = control_.mailbox_refresh) {
    auto in_flight = refresh->refresh_epoch_if_due(*control_.flags);
    if (in_flight && !control_.flags->cancel_raised()) refresh->refresh()(db_, *control_.flags);
  }
  if (!pending_confirms_.empty() && !control_.flags->cancel_raised()) {
    race_.job_scope = kScopeNone;
    if (control_.flags->stop_raised()) return Periodic::End;
    confirmation_pass();
    race_.job_scope = kScopeAll;
  }
  return Periodic::Done;
}

void WorkerLoop::fetch_cycle_step() {
  // A wipe under way goes first; the cycle starts once it is done.
  if (!next_cycle_ || control_.flags->cancel_raised()) return;
  if (Clock::now() < *next_cycle_) return;
  {
    // A relay-settings change active or queued skips the round, as it refuses a person's sync;
    // the lease is held while the round settles its relays.
    std::optional<NetworkLease> lease;
    if (control_.network_activity) lease = control_.network_activity->try_enter();
    if (lease || !control_.network_activity) {
      for (Job& job : control_.fetch_cycle->round(db_, *control_.flags))
        queues_.receive(std::move(job));
    }
  }
  // Counted from the round's return, so that a round's start, wherever it is seen, is never
  // nearer the one before than the delay drawn.
  next_cycle_ = Clock::now() + control_.fetch_cycle->next_delay();
}

std::optional<Clock::time_point> WorkerLoop::loop_due() {
  std::optional<Clock::time_point> due = waiting_sends_.next_due();
  if (next_cycle_ && (!due || *next_cycle_ < *due)) due = next_cycle_;
  return due;
}

void WorkerLoop::confirmation_pass() {
  std::vector<PendingConfirm> entries = std::exchange(pending_confirms_, {});
  const auto now = Clock::now();
  auto later =
      std::stable_partition(entries.begin(), entries.end(),
                            [now](const PendingConfirm& entry) { return entry.due <= now; });
  std::move(later, entries.end(), std::back_inserter(pending_confirms_));
  entries.erase(later, entries.end());
  for (PendingConfirm& entry : entries) {
    if (control_.flags->stop_raised()) return;  // this entry and the rest are dropped
    if (control_.transport_policy)
      entry.transport = control_.transport_policy(db_, entry.transport);
    if (!hooks_.confirm_step) continue;
    JobContext ctx = context();
    report(hooks_.confirm_step(ctx, std::move(entry)));
  }
}

Flow WorkerLoop::run_job(Job job) {
  if (control_.flags->stop_raised()) return Flow::End;
  if (auto* wipe = std::get_if<jobs::Wipe>(&job.kind)) {
    run_wipe(*wipe);
    return Flow::Next;
  }

  LeaseWait lease = take_lease();
  if (lease.cancelled) {
    queues_.queued.push_front(std::move(job));
    return Flow::Next;
  }
  {
    std::lock_guard generation(control_.wipe_generation->mutex);
    if (control_.flags->cancel_raised()) {
      queues_.queued.push_front(std::move(job));
      return Flow::Next;
    }
    race_.job_scope = job_scope(job.tag());
  }

  if (registration::rotation_recovery_pending(db_) &&
      !allowed_during_rotation_recovery(job.tag())) {
    // A dropped send keeps its journal entry (and a file its kept copy) for the next resumption.
    report(UiEvent{events::SyncFailed{"all", std::string(registration::kRotationPendingRefusal)}});
    return Flow::Next;
  }

  if (control_.transport_policy) {
    if (TransportConfig* transport = job_transport(job))
      *transport = control_.transport_policy(db_, *transport);
  }
  session_cache_.clear();
  race_.current_send = send_of(job);
  Flow flow = dispatch(job);
  race_.current_send.reset();
  return flow;
}

Flow WorkerLoop::dispatch(Job& job) {
  if (std::holds_alternative<jobs::RefreshMailbox>(job.kind)) {
    refresh_now();
  } else if (auto* resume = std::get_if<jobs::ResumePendingSends>(&job.kind)) {
    resume_pending_sends(*resume);
  } else if (std::holds_alternative<jobs::Shutdown>(job.kind)) {
    return Flow::End;
  } else if (const JobArm& arm = hooks_.arms[job.tag()]) {
    JobContext ctx = context();
    arm(ctx, job);
  }
  return Flow::Next;
}

void WorkerLoop::refresh_now() {
  const auto& refresh = control_.mailbox_refresh;
  if (!refresh) return;
  const RefreshCallback& callback =
      refresh->after_unlock() ? refresh->after_unlock() : refresh->refresh();
  callback(db_, *control_.flags);
}

void WorkerLoop::resume_pending_sends(jobs::ResumePendingSends& resume) {
  auto sends = pending_sends(db_, history_key_);
  if (!sends) {
    report(UiEvent{events::SyncFailed{"all", std::string(sends.error())}});
    return;
  }
  // Every journalled send goes now, those waiting for the network among them.
  waiting_sends_.clear();
  for (AcceptedSend& send : *sends) {
    queues_.resumed.push_back(Job{
        jobs::SendMsg{.target = resume.target, .message = std::move(send), .new_message = false}});
  }
}

void WorkerLoop::run_wipe(jobs::Wipe& wipe) {
  WipeChoice choice{wipe.messages, wipe.contacts, wipe.groups};
  session_cache_.clear();
  if (choice.messages || choice.contacts) {
    queues_.resumed.clear();
    waiting_sends_.clear();
  }

  std::lock_guard generation(control_.wipe_generation->mutex);
  race_.job_scope = kScopeNone;
  const std::vector<std::string> unsent = unsent_outgoing(db_);
  WipeReply outcome = base::ok();
  {
    std::lock_guard filled(wipe.outcome->mutex);
    if (!wipe.outcome->outcome)
      wipe.outcome->outcome = wipe_store(db_, choice, control_.wiped_queue_drains);
    outcome = *wipe.outcome->outcome;
  }
  WipeReply discarded = discard_wiped_queues(db_, choice, control_.wiped_queue_drains);
  // A newer request is queued behind this one when the counter moved on: it keeps cancelling.
  if (control_.wipe_generation->value == wipe.generation) control_.flags->finish_wipe();

  if (auto interrupted = std::exchange(race_.interrupted_send, std::nullopt))
    fail_if_still_sending(*interrupted);
  forget_kept_files_of_wiped(db_, attachments_dir_, unsent);
  (void)wipe.reply.send(outcome ? std::move(discarded) : std::move(outcome));
}

// A send cut short by a wipe that spared its row ends "Failed", its journal entry with it, and
// is reported.
void WorkerLoop::fail_if_still_sending(const SendRef& send) {
  auto rows = store::list_chat_messages(db_, send.chat_id);
  if (!rows) return;
  bool sending = std::ranges::any_of(*rows, [&](const store::ChatMessageRow& row) {
    return row.message_id == send.message_id && row.status == store::kStatusSending;
  });
  if (!sending) return;
  auto tx = store::durable_tx(db_);
  if (!tx || !store::finish_accepted_sends_of(db_, send.message_id) ||
      !store::update_chat_message_status(db_, send.message_id, store::kStatusFailed) ||
      !tx->commit())
    return;
  report(UiEvent{events::SyncFailed{send.chat_id, std::string(kSendInterruptedByWipe)}});
}

}  // namespace

std::optional<Clock::time_point> idle_deadline(Clock::time_point now, bool refreshing,
                                               std::span<const PendingConfirm> pending,
                                               std::optional<Clock::time_point> loop_due) {
  std::optional<Clock::time_point> deadline = loop_due;
  if (refreshing && (!deadline || now + kRefreshWakeInterval < *deadline))
    deadline = now + kRefreshWakeInterval;
  for (const PendingConfirm& entry : pending) {
    if (!deadline || entry.due < *deadline) deadline = entry.due;
  }
  return deadline;
}

void worker_main(WorkerStart start, const WorkerHooks& hooks) {
  auto db = vaultflow::open_db(start.profile_dir, start.database_key);
  if (!db.has_value()) {
    start.ready.send(false);
    return;
  }
  WorkerLoop loop(std::move(start), hooks, std::move(*db));
  if (loop.start_up()) loop.run();
}

WorkerBody worker_body(WorkerHooks hooks) {
  return [hooks = std::make_shared<const WorkerHooks>(std::move(hooks))](WorkerStart start) {
    worker_main(std::move(start), *hooks);
  };
}

}  // namespace messenger_app::runtime
