/*
 * Moves the application from one open profile to another, running the requests made through
 * switch_profile one at a time. A request waits in a queue for a Hold, and giving up the Hold
 * passes the turn to the oldest waiter. The holder then continues as a blocking task, takes a
 * network operation lease and works under the backend lock. There the target profile is unlocked
 * before the current one is retired, so a wrong password changes nothing.
 */
#include "app_lib/profile_switch.h"

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/perf/phase.h"
#include "app_lib/profile_creation.h"
#include "app_lib/profile_registry.h"
#include "app_lib/standby.h"
#include "app_lib/state_root.h"
#include "app_lib/unlock_steps.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {

// Owned jointly by the queue and its outstanding holds, so a hold can still be released after the
// queue object is gone. Requests wait only while held is true.
struct ProfileSwitchQueue::Shared {
  struct Waiter {
    AppHandle app;
    std::function<void(Hold)> next;
  };
  std::mutex mutex;
  bool held = false;           // guarded by mutex
  std::deque<Waiter> waiting;  // guarded by mutex
};

ProfileSwitchQueue::ProfileSwitchQueue() : shared_(std::make_shared<Shared>()) {}

// The hold owned so far is given up first, since overwriting it would lose that turn for good. The
// check keeps a self-assignment from releasing the hold it is meant to keep.
ProfileSwitchQueue::Hold& ProfileSwitchQueue::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

ProfileSwitchQueue::Hold::~Hold() { release(); }

void ProfileSwitchQueue::Hold::release() {
  if (!shared_) return;
  // Emptying shared_ first makes a second release do nothing, so an explicit release and the
  // destructor may both run.
  std::shared_ptr<Shared> shared = std::move(shared_);
  std::optional<Shared::Waiter> waiter;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->waiting.empty()) {
      shared->held = false;
      return;
    }
    // held stays true during the handover; clearing it would let a new acquire overtake this
    // waiter. The request is taken out under the mutex but posted after it is unlocked.
    waiter.emplace(std::move(shared->waiting.front()));
    shared->waiting.pop_front();
  }
  // The hold passes straight to the next request, which runs on the runtime.
  AppHandle app = waiter->app;
  app.post([next = std::move(waiter->next), hold = std::make_shared<Hold>(Hold(shared))] {
    next(std::move(*hold));
  });
}

void ProfileSwitchQueue::acquire(const AppHandle& app, std::function<void(Hold)> next) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->held) {
      shared_->waiting.push_back({app, std::move(next)});
      return;
    }
    shared_->held = true;
  }
  // The shared_ptr lets a lambda that is not mutable move the hold out. If the task is destroyed
  // without running, the Hold inside is destroyed with it and the turn still passes on.
  app.post([next = std::move(next), hold = std::make_shared<Hold>(Hold(shared_))] {
    next(std::move(*hold));
  });
}

// Creates the queue on first use, then fetches it from the app again so that callers share the
// managed instance rather than a local one.
std::shared_ptr<ProfileSwitchQueue> ProfileSwitchQueue::of(const AppHandle& app) {
  if (auto queue = app.try_state<ProfileSwitchQueue>()) return queue;
  app.manage(std::make_shared<ProfileSwitchQueue>());
  return app.state<ProfileSwitchQueue>();
}

void switch_profile(const AppHandle& app, std::string id, std::optional<std::string> password,
                    SwitchAnswer answer) {
  ProfileSwitchQueue::of(app)->acquire(app, [app, id = std::move(id),
                                             password = std::move(password),
                                             answer = std::move(answer)](
                                                ProfileSwitchQueue::Hold hold) mutable {
    // The optional allows the hold to be dropped at a chosen point inside the blocking task, ahead
    // of the lambda's own destruction.
    auto held = std::make_shared<std::optional<ProfileSwitchQueue::Hold>>(std::move(hold));
    app.post_blocking([app, id = std::move(id), password = std::move(password),
                       answer = std::move(answer), held]() mutable {
      base::Result<void, std::string> result = base::ok();
      try {
        auto lease = begin_network_operation(*app.state<AppState>());
        if (lease) {
          result = switch_profile_inner(app, *app.state<AppState>(), id, password);
        } else {
          result = base::fail(std::move(lease.error()));
        }
        held->reset();  // the hold goes before the lease
      } catch (const std::exception& e) {
        result = base::fail(std::string(e.what()));
      }
      // Covers the path where an exception skipped the reset above; otherwise the optional is
      // already empty. With the hold gone before answer runs, a switch requested from the answer
      // does not wait for this one.
      held->reset();
      if (password) base::wipe(password->data(), password->size());
      answer(std::move(result));
    });
  });
}

base::Result<void, std::string> switch_profile_inner(const AppHandle& app, AppState& state,
                                                     const std::string& id,
                                                     const std::optional<std::string>& password) {
  perf::Phase total("switch_total");
  // The optional lets the wait for the lock be timed in its own block while the lock itself lasts
  // until the function returns.
  std::optional<AppState::Locked> locked;
  {
    perf::Phase wait("switch_mutex_wait");
    locked.emplace(state.lock());
  }
  Backend& backend = **locked;
  auto dir = profile_dir_checked(backend.state_dir, id);
  if (!dir || !backend.face().profiles().profile_exists(*dir))
    return base::fail(std::string(kProfileNotFound));
  // An empty password is treated as none given, whereas unlock_blocking passes an empty one
  // through.
  messenger_app::face::Password given;
  if (password && !password->empty()) given = *password;

  std::optional<messenger_app::face::OpenedProfile> opened;
  {
    perf::Phase phase("unlock_target");
    // A refusal here returns with the current profile still in service. Beyond lock_backend there
    // is no such return: if activate fails, profile_dir already names the target.
    auto unlocked = backend.face().profiles().unlock_full(backend.keystore, *dir, given);
    if (!unlocked) return base::fail(page_refusal(unlocked.error()));
    opened.emplace(std::move(unlocked).value());
  }
  {
    perf::Phase phase("switch_retire");
    lock_backend(backend);
  }
  backend.profile_dir = *dir;
  {
    perf::Phase phase("activate");
    TRY(activate(backend, *dir, std::move(opened->db), std::move(opened->profile_key),
                 std::move(opened->history_key)));
  }
  // The registry is read again under the lock and only its active id changes. A failed write is
  // printed, and the switch still counts as done.
  ProfileRegistry registry =
      read_registry(backend.face().profiles(), backend.keystore, backend.state_dir);
  registry.active = id;
  write_registry(backend.face().profiles(), backend.keystore, backend.state_dir, registry);
  {
    perf::Phase phase("stash_siblings");
    // Has to follow activation, because stash_siblings leaves out whichever profile is active at
    // that moment and looks up the group through it.
    stash_siblings(backend, given);
    backend.unlock_steps.converge_swarm_across_identities(backend);
  }
  backend.unlock_steps.retry_pending_identity_rotation(app);
  backend.unlock_steps.ensure_and_publish_mailbox(backend);
  return base::ok();
}

}  // namespace app_lib
