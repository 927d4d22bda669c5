// The worker's handle over the core's messaging worker, and its start in the program: the main
// loop with every job arm over the program's services, with the drain of the process's
// call-signal inbox when a wipe takes an identity's messages, and the rounds of its fetch cycle
// with what the program shows them.
#include <mutex>

#include "event_records.h"
#include "messenger_app/calls/signal_inbox.h"
#include "messenger_app/core/families.h"
#include "messenger_app/core/sends.h"
#include "messenger_app/worker/job_arms.h"
#include "messenger_app/worker/production_services.h"
#include "messenger_app/worker/worker_main.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::face {

// The face's words are the worker's: a refusal the desktop compares, an outcome it shows.
static_assert(kRefusedNotRetryable == runtime::send_record::kRefusedNotRetryable);
static_assert(kQueuedChangeTimedOut == runtime::kQueuedChangeTimedOut);

namespace {

// The worker's flags as the face reads them: shared with the worker (its handle's stop flag) or
// lent for the length of a callback on the worker's thread.
class WorkerStopFlag final : public StopFlag {
 public:
  explicit WorkerStopFlag(const runtime::CancellationFlags& lent) : flags_(lent) {}
  explicit WorkerStopFlag(std::shared_ptr<const runtime::CancellationFlags> shared)
      : shared_(std::move(shared)), flags_(*shared_) {}
  bool stop_raised() const override { return flags_.stop_raised(); }

 private:
  std::shared_ptr<const runtime::CancellationFlags> shared_;  // empty when lent
  const runtime::CancellationFlags& flags_;
};

class WorkerReplyWait final : public TrustWait {
 public:
  explicit WorkerReplyWait(runtime::Receiver<TrustReply> reply) : reply_(std::move(reply)) {}
  std::variant<TrustReply, RecvEnd> recv_for(std::chrono::steady_clock::duration limit) override {
    auto got = reply_.recv_for(limit);
    if (auto* value = std::get_if<TrustReply>(&got)) return std::move(*value);
    return std::get<runtime::RecvEnd>(got) == runtime::RecvEnd::Disconnected ? RecvEnd::Disconnected
                                                                             : RecvEnd::Empty;
  }

 private:
  runtime::Receiver<TrustReply> reply_;
};

// What a lease or a change of the worker's gate is held in for the face.
template <class Held>
class GateHold final : public NetworkHold {
 public:
  explicit GateHold(Held held) : held_(std::move(held)) {}

 private:
  Held held_;  // dropped, gives the lease or the change back to the gate
};

template <class Held>
std::unique_ptr<NetworkHold> gate_hold(Held held) {
  return std::make_unique<GateHold<Held>>(std::move(held));
}

// A queued network change between the face's record and the gate's, which hold the same fields.
template <class To, class From>
To queued_change_as(From change) {
  return {.relay_address = std::move(change.relay_address),
          .socks5_address = std::move(change.socks5_address),
          .profile_dir = std::move(change.profile_dir),
          .use_proxy = change.use_proxy,
          .proxy_required = change.proxy_required};
}

QueuedNetworkView face_queued_view(runtime::QueuedNetworkView view) {
  QueuedNetworkView face{.outcome = std::move(view.outcome)};
  if (view.queued)
    face.queued =
        QueuedNetworkView::Queued{.relay_address = std::move(view.queued->relay_address),
                                  .use_proxy = view.queued->use_proxy,
                                  .socks5_address = std::move(view.queued->socks5_address),
                                  .proxy_required = view.queued->proxy_required,
                                  .profile_dir = std::move(view.queued->profile_dir)};
  return face;
}

// The face's gate over the worker's own, which the workers it is handed to share.
class CoreNetworkActivity final : public NetworkActivity {
 public:
  std::optional<NetworkLease> try_enter() override {
    auto lease = gate_.try_enter();
    if (!lease) return std::nullopt;
    return NetworkLease{gate_hold(std::move(*lease))};
  }
  Admission admit_change(QueuedNetworkChange change) override {
    auto admitted =
        gate_.admit_change(queued_change_as<runtime::QueuedNetworkChange>(std::move(change)));
    Admission admission{.first_notice = admitted.first_notice};
    if (admitted.apply_now)
      admission.apply_now = NetworkChange{gate_hold(std::move(*admitted.apply_now))};
    return admission;
  }
  std::optional<std::pair<NetworkChange, QueuedNetworkChange>> take_queued_when_idle(
      std::chrono::milliseconds limit, std::stop_token stop) override {
    auto taken = gate_.take_queued_when_idle(limit, std::move(stop));
    if (!taken) return std::nullopt;
    return std::pair{NetworkChange{gate_hold(std::move(taken->first))},
                     queued_change_as<QueuedNetworkChange>(std::move(taken->second))};
  }
  bool finish_queued(std::optional<std::string> outcome) override {
    return gate_.finish_queued(std::move(outcome));
  }
  void drop_queued(std::string outcome) override { gate_.drop_queued(std::move(outcome)); }
  QueuedNetworkView queued_view() override { return face_queued_view(gate_.queued_view()); }

  const runtime::NetworkActivity& core() const { return gate_; }

 private:
  runtime::NetworkActivity gate_;  // copies share the one gate
};

std::optional<runtime::NetworkActivity> core_network_activity(
    const std::shared_ptr<NetworkActivity>& gate) {
  if (!gate) return std::nullopt;
  // Only the core makes the gates a worker shares (make_core_network_activity).
  return static_cast<const CoreNetworkActivity&>(*gate).core();
}

class CoreWorker final : public Worker {
 public:
  CoreWorker(std::filesystem::path profile_dir, runtime::MessagingWorker worker)
      : profile_dir_(std::move(profile_dir)), worker_(std::move(worker)) {}

  const std::filesystem::path& profile_dir() const override { return profile_dir_; }
  std::shared_ptr<const StopFlag> stop_flag() const override {
    return std::make_shared<WorkerStopFlag>(worker_.stop_flag());
  }
  WipeHandle wipe_handle() const override {
    return [handle = worker_.wipe_handle()](WipeChoice choice) {
      return face_wipe_reply(handle.wipe_data(core_wipe_choice(choice)));
    };
  }
  std::optional<Event> try_recv() override {
    auto event = worker_.try_recv();
    if (!event) return std::nullopt;
    return event_to_face(*event);
  }
  void refresh_mailbox() override { worker_.refresh_mailbox(); }

  runtime::MessagingWorker& core() { return worker_; }

 private:
  std::filesystem::path profile_dir_;
  runtime::MessagingWorker worker_;  // dropped, stops the worker and joins its thread
};

// What the program shows, under one lock; a proxy's running check is asked outside it, since it
// takes the proxy process's own.
class CoreShownSession final : public ShownSession {
 public:
  void show_identity(std::optional<std::filesystem::path> profile_dir) override {
    if (profile_dir) profile_dir = profile_dir->lexically_normal();
    std::lock_guard lock(mutex_);
    identity_ = std::move(profile_dir);
  }
  void show_onion_proxy(std::optional<ShownOnionProxy> proxy) override {
    std::lock_guard lock(mutex_);
    proxy_ = std::move(proxy);
  }
  bool shows_identity(const std::filesystem::path& profile_dir) const override {
    std::lock_guard lock(mutex_);
    return identity_ && *identity_ == profile_dir.lexically_normal();
  }
  std::optional<OnionProxy> onion_proxy() const override {
    std::optional<ShownOnionProxy> shown;
    {
      std::lock_guard lock(mutex_);
      shown = proxy_;
    }
    if (!shown) return std::nullopt;
    return OnionProxy{std::move(shown->url), !shown->running || shown->running()};
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> identity_;  // under mutex_, lexically normalised
  std::optional<ShownOnionProxy> proxy_;           // under mutex_
};

// One round of the fetch cycle, on the worker's thread over its store: nothing unless the
// worker's identity is the one the program shows, else the account's mail fetch, the group sync
// and the cover envelope, each refusal (no relay, a rotation waiting for its recovery, no own
// mailbox) leaving the next to go. The cover envelope goes to the relay of the own mailbox, as
// the mail fetch does.
std::vector<runtime::Job> fetch_round(Session& session, const FetchCycle& cycle,
                                      const std::filesystem::path& profile_dir,
                                      messenger_store::EncryptedDb& db,
                                      const runtime::CancellationFlags& flags) {
  std::vector<runtime::Job> jobs;
  if (flags.stop_raised() || !cycle.shown->shows_identity(profile_dir)) return jobs;
  Profile profile = lend_profile(db);
  const RelayTarget network = session.relays().relay_route(profile, cycle.shown->onion_proxy());
  const std::string own_mailbox = messenger_store::get_text(db, messenger_store::kOwnMailboxKey);
  auto mail = job_relay(session, profile, network, own_mailbox);
  if (mail) jobs.push_back(runtime::Job{runtime::jobs::SyncAll{core_target(*mail)}});
  if (cycle.mail_fetch_posted) cycle.mail_fetch_posted(mail.has_value());
  if (auto groups = group_sync_job(session, profile, network))
    jobs.push_back(runtime::Job{std::move(groups).value()});
  if (mail && !own_mailbox.empty() && session.network().cover_traffic(profile))
    jobs.push_back(runtime::Job{runtime::jobs::CoverPing{core_target(*mail), own_mailbox}});
  return jobs;
}

runtime::FetchCycle core_fetch_cycle(FetchCycle cycle, std::filesystem::path profile_dir) {
  auto next_delay = cycle.next_delay;
  return runtime::FetchCycle{
      .round =
          [cycle = std::move(cycle), profile_dir = std::move(profile_dir)](
              messenger_store::EncryptedDb& db, const runtime::CancellationFlags& flags) {
            return fetch_round(core_session(), cycle, profile_dir, db, flags);
          },
      .next_delay = std::move(next_delay)};
}

}  // namespace

std::unique_ptr<TrustWait> trust_wait(runtime::Receiver<TrustReply> reply) {
  return std::make_unique<WorkerReplyWait>(std::move(reply));
}

runtime::WipeChoice core_wipe_choice(const WipeChoice& choice) {
  return {.messages = choice.messages, .contacts = choice.contacts, .groups = choice.groups};
}

WipeReply face_wipe_reply(runtime::WipeReply reply) {
  return with_face_error(std::move(reply), [](std::string words) {
    return Error{.kind = TextsError::Store, .detail = std::move(words)};
  });
}

runtime::MessagingWorker& core_worker(Worker& worker) {
  // Only the core's session starts the workers that reach the core's families (families.h).
  return static_cast<CoreWorker&>(worker).core();
}

std::shared_ptr<NetworkActivity> make_core_network_activity() {
  return std::make_shared<CoreNetworkActivity>();
}

std::shared_ptr<ShownSession> make_core_shown_session() {
  return std::make_shared<CoreShownSession>();
}

runtime::OutgoingFile core_file(OutgoingFile file) {
  return runtime::OutgoingFile(std::move(file).release());
}

std::unique_ptr<Worker> start_core_worker(WorkerStart start,
                                          std::shared_ptr<runtime::MailboxRefreshBudget> budget) {
  auto refresh = runtime::MailboxRefresh::join(std::move(budget),
                                               refresh_on_worker(std::move(start.mailbox_refresh)));
  refresh.set_after_unlock(refresh_on_worker(std::move(start.after_unlock)));
  runtime::WorkerPolicies policies{
      .mailbox_refresh = std::move(refresh),
      .transport_policy = transport_on_worker(std::move(start.transport_policy)),
      .network_activity = core_network_activity(start.network_activity),
      .wiped_queue_drains = {.call_signals =
                                 [](std::string_view mailbox) {
                                   (void)calls::drain_signals_for(mailbox);
                                 }},
  };
  if (start.fetch_cycle && start.fetch_cycle->shown)
    policies.fetch_cycle = core_fetch_cycle(std::move(*start.fetch_cycle), start.profile_dir);
  auto worker = runtime::MessagingWorker::spawn_with_policies(
      start.profile_dir, start.database_key, start.history_key, std::move(policies),
      runtime::worker_body(runtime::worker_hooks(runtime::production_worker_services())));
  if (!worker) return nullptr;
  return std::make_unique<CoreWorker>(std::move(start.profile_dir), std::move(*worker));
}

runtime::RefreshCallback refresh_on_worker(ProfileRefresh refresh) {
  if (!refresh) return {};
  return [refresh = std::move(refresh)](messenger_store::EncryptedDb& db,
                                        const runtime::CancellationFlags& flags) {
    Profile profile = lend_profile(db);
    refresh(profile, WorkerStopFlag(flags));
  };
}

runtime::TransportPolicy transport_on_worker(ProfileTransportPolicy policy) {
  if (!policy) return {};
  return [policy = std::move(policy)](messenger_store::EncryptedDb& db,
                                      const messenger_relay_client::TransportConfig& base) {
    Profile profile = lend_profile(db);
    return core_transport(policy(profile, face_transport(base)));
  };
}

}  // namespace messenger_app::face
