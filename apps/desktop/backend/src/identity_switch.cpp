/*
 * Makes an already unlocked standby identity the open one without asking for a password. The state
 * lock is held from the lookup to the end, so other commands that take it see the session either
 * before or after the whole change. The session fields are swapped first, and the follow-up steps
 * then work on the newly opened identity.
 */
#include "app_lib/identity_switch.h"

#include <optional>

#include "app_lib/account_kind.h"
#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/perf/phase.h"
#include "app_lib/profile_registry.h"
#include "app_lib/unlock_steps.h"
#include "base/utf8.h"

namespace app_lib {

base::Result<void, std::string> switch_identity(const AppHandle& app, std::string id) {
  auto answer = app.run_blocking([app, id = std::move(id)]() -> base::Result<void, std::string> {
    auto state = app.state<AppState>();
    // Taken before switch_identity_inner locks the state, since taking the lease needs that same
    // lock.
    auto lease = TRY(begin_network_operation(*state));
    return switch_identity_inner(app, *state, id);
  });
  if (!answer) return base::fail(std::string(kIdentitySwitchTaskFailed));
  return std::move(answer).value();
}

// Gated only when the open profile asks for a new login on switching and the chosen one enforces
// its room. An index past the end or a standby without a database is not gated here.
bool instant_switch_into_standby_gated(Backend& backend, size_t index) {
  messenger_app::face::Profiles& profiles = backend.face().profiles();
  if (!backend.db || !profiles.reauth_on_switch(*backend.db)) return false;
  return index < backend.standby.size() && backend.standby[index].db &&
         profiles.enforced_room(*backend.standby[index].db);
}

base::Result<void, std::string> switch_identity_inner(const AppHandle& app, AppState& state,
                                                      std::string_view id) {
  perf::Phase total("switch_identity_total");
  // The optional lets the lock be taken inside the timed block and still be held until the
  // function returns.
  std::optional<AppState::Locked> locked;
  {
    perf::Phase wait("switch_identity_mutex_wait");
    locked.emplace(state.lock());
  }
  Backend& backend = **locked;
  if (backend.active_profile_id() == id) return base::ok();
  size_t index = 0;
  while (index < backend.standby.size() && backend.standby[index].id != id) ++index;
  if (index == backend.standby.size()) return base::fail(std::string(kIdentityNotUnlocked));
  if (instant_switch_into_standby_gated(backend, index))
    return base::fail(std::string(kGhostReauthRequired));

  {
    perf::Phase phase("switch_identity_swap");
    StandbySession left;
    // Read before the exchanges, while the backend still describes the identity being left.
    left.id = backend.active_profile_id();
    // Moved out before the erase, which shifts the later entries and makes `index` stale.
    StandbySession chosen = std::move(backend.standby[index]);
    backend.standby.erase(backend.standby.begin() + std::ptrdiff_t(index));
    // Each field of the session moves both ways. One left out would pair one identity's database
    // with another's key, directory or worker.
    left.dir = std::exchange(backend.profile_dir, std::move(chosen.dir));
    left.db = std::exchange(backend.db, std::move(chosen.db));
    left.history_key = std::exchange(backend.history_key, std::move(chosen.history_key));
    left.worker = std::exchange(backend.worker, std::move(chosen.worker));
    // The left identity goes to the end and the count stays equal: with A open and [B, C] on
    // standby, choosing B leaves [C, A].
    backend.standby.push_back(std::move(left));
    backend.shown_session->show_identity(backend.profile_dir);
  }
  {
    perf::Phase phase("switch_identity_resume");
    backend.unlock_steps.resume_registration_confirms(backend);
  }
  {
    perf::Phase phase("switch_identity_registry");
    // The stored registry is read afresh and only its active id is changed, so its other entries
    // are carried over.
    ProfileRegistry registry =
        read_registry(backend.face().profiles(), backend.keystore, backend.state_dir);
    registry.active = id;
    write_registry(backend.face().profiles(), backend.keystore, backend.state_dir, registry);
  }
  backend.unlock_steps.retry_pending_identity_rotation(app);
  {
    perf::Phase phase("switch_identity_publish");
    backend.unlock_steps.ensure_and_publish_mailbox(backend);
  }
  return base::ok();
}

void lock_for_onboarding(AppState& state) { lock(state); }

}  // namespace app_lib
