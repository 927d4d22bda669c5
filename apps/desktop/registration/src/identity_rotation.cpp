/*
 * Rotates the profile's identity and recovers the rotation number from the chain when it is still
 * pending. A recovery gathers its gateways and transport under one AppState lock, releases it, and
 * asks the gateways in turn; RotationWalkProfile takes the lock again for each access to the
 * profile. Walks are serialised by rotation_walk_mutex, which is taken before the AppState lock.
 * The foreground command and the background retry share the walk and differ in how they get the
 * network lease and in whether they can be stopped.
 */
#include "app_lib/registration/identity_rotation.h"

#include <algorithm>
#include <variant>

#include "app_lib/app_state.h"
#include "app_lib/background_tasks.h"
#include "app_lib/lan/bootstrap_file.h"
#include "app_lib/lan/lan_config.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/payment_password.h"
#include "app_lib/unlock_steps.h"
#include "messenger_app/face/registration.h"

namespace app_lib {
namespace {

using messenger_app::face::TransportConfig;

// What a walk needs of the session, gathered under one lock.
struct WalkStart {
  // Borrowed, not owned; it is used after the lock under which it was read is released.
  messenger_app::face::Rotation* rotation = nullptr;  // the session's
  // Identifies the profile the walk began with, so that a later access can tell whether that one
  // is still open.
  std::filesystem::path profile_dir;
  std::vector<std::string> gateways;
  TransportConfig transport;
};

// The walk over the gateways in order: the next one only after a gateway that left a number
// unanswered; every other failure, and a stop, ends the run.
std::optional<uint32_t> walk_gateways(const AppHandle& app, const WalkStart& start,
                                      std::stop_token stop) {
  // One profile object serves the whole run, bound to the starting directory and not to whichever
  // profile is open later.
  RotationWalkProfile profile(app, start.profile_dir);
  for (const std::string& gateway : start.gateways) {
    auto walked = start.rotation->recover_rotation_index(profile, gateway, start.transport, stop);
    if (walked) return *walked;
    // With gateways A and B, a NoChainAnswer from A moves on to B, while another kind of error
    // from A ends the run without asking B. The stop is tested first, so a stopped walk does not
    // move on either.
    if (stop.stop_requested() ||
        walked.error().kind != messenger_app::face::RotationRecoveryError::Kind::NoChainAnswer)
      return std::nullopt;
  }
  // Reached when the last gateway gave no chain answer, or when the list is empty.
  return std::nullopt;
}

// Shared by the two acknowledgements, which differ only in the Rotation member passed as `note`;
// it is called under the lock on the open profile.
base::Result<void, std::string> acknowledge_with(
    AppState& state, base::Result<void, messenger_app::face::Error> (
                         messenger_app::face::Rotation::*note)(messenger_app::face::Profile&)) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  return worded((backend->face().rotation().*note)(*backend->db));
}

}  // namespace

// The static is made on first use and shared by the process, so walks started from different
// threads run one after another.
std::mutex& rotation_walk_mutex() {
  static std::mutex walk;
  return walk;
}

// Runs `work` under the AppState lock, and only while the starting profile is the open one; after
// a lock or a switch it answers ProfileClosed and `work` is not called. `work` must not lock the
// state itself.
base::Result<void, messenger_app::face::Error> RotationWalkProfile::with_db_handle(
    const std::function<void(messenger_app::face::Profile&)>& work) {
  auto state = app_.state<AppState>();
  auto backend = state->lock();
  if (!backend->is_open_profile(profile_dir_))
    return base::fail(messenger_app::face::Error{messenger_app::face::RotationError::ProfileClosed,
                                                 std::string(kRotationProfileGone)});
  work(*backend->db);
  return base::ok();
}

base::Result<void, std::string> rotate_identity(AppState& state, std::string_view network,
                                                const std::optional<std::string>& password) {
  auto backend = state.lock();
  // The password comes before the checks of worker, store and gateway, so a wrong one is what the
  // caller hears first.
  TRY(verify_payment_password(*backend, password));
  if (!backend->worker || !backend->db) return base::fail(std::string("locked"));
  std::string gateway = backend->face().registration().load_gateway(*backend->db).url;
  if (gateway.empty()) return base::fail(std::string(kRotationNoGateway));
  // The new identity's bundle and device list go where the profile's mail goes, so that a
  // profile with no relay of its own saved still publishes them.
  backend->face().rotation().rotate_identity(*backend->db, *backend->worker, backend->onion_proxy(),
                                             std::string(network), std::move(gateway));
  // Says that the rotation was handed over with the worker, not that the new identity is
  // published.
  return base::ok();
}

// Builds the list in the order the walk will ask: the gateways of an accepted bootstrap document,
// then the profile's own. Bootstrap A, B and own B, C give A, B, C.
std::vector<std::string> rotation_recovery_gateways(
    messenger_app::face::Session& session, messenger_app::face::Profile& db,
    const messenger_app::face::BootstrapState& settled) {
  std::vector<std::string> gateways;
  // Drops a repeated address and keeps its first place, so a gateway is not asked twice; the
  // comparison is of the exact text.
  auto add = [&](std::string base) {
    if (std::find(gateways.begin(), gateways.end(), base) == gateways.end())
      gateways.push_back(std::move(base));
  };
  using Accepted = messenger_app::face::BootstrapState::Accepted;
  // A bootstrap state other than Accepted adds nothing, and the profile's own gateways stand
  // alone.
  if (const auto* accepted = std::get_if<Accepted>(&settled.value)) {
    for (std::string& base : session.first_contact().bootstrap_gateways(accepted->document))
      add(std::move(base));
  }
  for (std::string& base : session.registration().gateway_targets(db)) add(std::move(base));
  return gateways;
}

// Needs an open store, which it dereferences untested, and runs under the caller's lock.
std::vector<std::string> rotation_recovery_gateways(Backend& backend) {
  auto& db = *backend.db;
  const lan::LanConfig record = lan::load_cfg(backend.face(), db);
  return rotation_recovery_gateways(backend.face(), db,
                                    lan::settle_bootstrap_file(backend.face(), db, record));
}

base::Result<uint32_t, std::string> recover_identity_rotation_walk(const AppHandle& app,
                                                                   std::stop_token stop) {
  // A second caller waits here without holding the AppState lock. Whether recovery is pending is
  // read after the wait, so if the walk ahead settled it, the waiter answers the stored number
  // without asking a gateway.
  std::lock_guard walk(rotation_walk_mutex());
  auto state = app.state<AppState>();
  WalkStart start;
  std::optional<TransportConfig> transport;
  {
    auto backend = state->lock();
    if (!backend->db) return base::fail(std::string("locked"));
    // With nothing pending, the stored number is the answer and no network is used.
    if (!backend->face().rotation().rotation_recovery_pending(*backend->db))
      return backend->face().rotation().rotation_index(*backend->db);
    start.rotation = &backend->face().rotation();
    start.profile_dir = backend->profile_dir;
    start.gateways = rotation_recovery_gateways(*backend);
    // Kept as an optional until the block is left, so that a missing gateway is reported ahead of
    // a missing transport.
    transport = backend->walk_transport();
  }
  if (start.gateways.empty()) return base::fail(std::string(kRotationGatewayMissing));
  // An onion-only account walks only through the onion proxy; without it no gateway answers.
  if (!transport) return base::fail(std::string(kRotationUnavailable));
  start.transport = std::move(*transport);
  const std::optional<uint32_t> number = walk_gateways(app, start, stop);
  if (!number) return base::fail(std::string(kRotationUnavailable));
  // A number found just as a stop arrives is still returned, but the follow-up work on
  // registrations and the mailbox is not started.
  if (!stop.stop_requested()) {
    auto backend = state->lock();
    backend->unlock_steps.resume_registration_confirms(*backend);
    backend->unlock_steps.ensure_and_publish_mailbox(*backend);
  }
  return *number;
}

base::Result<uint32_t, std::string> recover_identity_rotation(const AppHandle& app) {
  // The lease belongs to this frame, so it covers the walk; if none is given, its refusal is
  // returned before any work.
  auto lease = TRY(begin_network_operation(*app.state<AppState>()));
  auto answer = app.run_blocking([app] { return recover_identity_rotation_walk(app); });
  // A failure of run_blocking itself is worded as kRotationUnavailable; the walk's own refusals
  // pass through unchanged.
  if (!answer) return base::fail(std::string(kRotationUnavailable));
  return std::move(answer).value();
}

// Retries in the background and reports nothing: it ends quietly when the store is closed, nothing
// is pending or no lease is free.
void retry_pending_identity_rotation(const AppHandle& app) {
  bool started = start_background_task([app](std::stop_token stop) {
    auto state = app.state<AppState>();
    std::optional<messenger_app::face::NetworkLease> lease;
    {
      auto backend = state->lock();
      if (!backend->db || !backend->face().rotation().rotation_recovery_pending(*backend->db))
        return;
      // Asked for only once recovery is known to be pending. The block then releases the state,
      // because the walk locks it itself.
      lease = backend->network_activity->try_enter();
    }
    if (!lease) return;
    (void)recover_identity_rotation_walk(app, stop);
  });
  // Not being able to start the thread is treated as fatal, unlike a walk that fails.
  if (!started) base::fatal("rotation recovery: no thread");
}

base::Result<void, std::string> acknowledge_identity_keys_revoked(AppState& state) {
  return acknowledge_with(state, &messenger_app::face::Rotation::acknowledge_rotation_keys_revoked);
}

base::Result<void, std::string> acknowledge_identity_number_understated(AppState& state) {
  return acknowledge_with(state,
                          &messenger_app::face::Rotation::acknowledge_rotation_number_understated);
}

}  // namespace app_lib
