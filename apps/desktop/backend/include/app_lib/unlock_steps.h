// UnlockSteps: the desktop program's own steps at start-up and unlock, which the session backend
// starts but does not own: the network bootstrap, the refreshes handed to the workers, the
// publication of the own mailbox and of the device list, the registration confirmations and
// rotations left pending, and the background walks (the swarm's convergence, the onion proxy's
// start). Tests keep them out with a recording stand-in (testing/unlock_steps_fake.h); the
// program passes its own (program_unlock_steps). The core is not behind it: the backend holds
// the core's session (its face, messenger_app/face/session.h) itself and reaches the core only
// through it. Called with the AppState lock held, on the thread of the command that holds it,
// unless a method says otherwise.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/worker.h"

namespace app_lib {

class AppHandle;
struct Backend;

// The kinds of messaging data a wipe erases.
using WipeChoice = messenger_app::face::WipeChoice;

// How a network bootstrap went; `reason` for Rejected.
struct BootstrapOutcome {
  enum class Kind {
    Applied,
    Rejected,
    NothingToApply,
    AlreadyConfigured
  } kind = Kind::AlreadyConfigured;
  std::string reason;
};

class UnlockSteps {
 public:
  virtual ~UnlockSteps() = default;

  // Device pairing: asks the active worker to publish the account's device list with this device
  // in it; the error when it cannot be queued.
  virtual base::Result<void, std::string> queue_device_list_publish(Backend& backend) = 0;

  // Network bootstrap and relay list.
  virtual BootstrapOutcome bootstrap_from_defaults(
      messenger_app::face::Profile& db, const std::vector<std::filesystem::path>& config_dirs) = 0;
  virtual BootstrapOutcome bootstrap_from_external_anchors(messenger_app::face::Profile& db) = 0;
  virtual void prepare_on_unlock(messenger_app::face::Profile& db) = 0;
  // The workers' refreshes, each going the way of its profile's relay route under the onion
  // proxy `shown` shows when it runs.
  virtual messenger_app::face::ProfileRefresh refresh_mailbox_epoch(
      std::shared_ptr<const messenger_app::face::ShownSession> shown) = 0;
  virtual messenger_app::face::ProfileRefresh refresh_after_unlock(
      std::shared_ptr<const messenger_app::face::ShownSession> shown) = 0;

  // Asks the active worker to resume pending registration confirmations.
  virtual void resume_registration_confirms(Backend& backend) = 0;

  // The network's catch-up after an unlock: brings the relay swarms of the open identities
  // together, retries a pending identity-rotation recovery (on a thread of its own, which takes
  // the AppState lock only after the caller let it go) and publishes the own mailbox.
  virtual void converge_swarm_across_identities(Backend& backend) = 0;
  virtual void retry_pending_identity_rotation(const AppHandle& app) = 0;
  virtual void ensure_and_publish_mailbox(Backend& backend) = 0;
  // Starts the onion proxy on a thread of its own when the open profile needs one. Called
  // without the AppState lock; it takes the lock briefly itself and returns at once.
  virtual void maybe_start_arti_background(const AppHandle& app) = 0;
};

}  // namespace app_lib
