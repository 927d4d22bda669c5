/*
 * Unlocks the profile that the backend already points at and puts it into service. unlock takes a
 * network operation lease and hands the slow part to unlock_blocking, which holds the backend lock
 * throughout. The opened database and keys are moved into activate, and the siblings and the
 * remaining unlock steps follow only if that succeeds. Back in unlock, the last step may start a
 * background service.
 */
#include "app_lib/unlock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/perf/phase.h"
#include "app_lib/standby.h"
#include "app_lib/unlock_steps.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {
namespace {

// Only the exact value "1" turns timing on; "true" or "01" does not.
bool timing_on() {
  const char* flag = std::getenv("TAVRIN_PERF_LOG");
  return flag && std::strcmp(flag, "1") == 0;
}

void print_timings(const messenger_app::face::UnlockTimings& timings) {
  std::string lines = perf::phase_line("unlock_kdf", timings.key_derivation) +
                      perf::phase_line("unlock_open_db", timings.database_open) +
                      perf::phase_line("unlock_descriptor", timings.descriptor_check);
  // One write for the three lines keeps output from other threads from landing between them.
  std::fwrite(lines.data(), 1, lines.size(), stderr);
}

}  // namespace

base::Result<void, std::string> unlock_blocking(const AppHandle& app,
                                                const std::optional<std::string>& password) {
  auto state = app.state<AppState>();
  auto backend = state->lock();
  // A copy, so the path passed to activate stays the same even if backend->profile_dir changes
  // meanwhile.
  const std::filesystem::path dir = backend->profile_dir;
  messenger_app::face::Password given;
  if (password) given = *password;

  // Stays empty when timing is off, and the unlock call then receives a null pointer in place of a
  // record to fill.
  std::optional<messenger_app::face::UnlockTimings> timings;
  if (timing_on()) timings.emplace();
  auto opened = backend->face().profiles().unlock_full_with_timings(backend->keystore, dir, given,
                                                                    timings ? &*timings : nullptr);
  if (!opened) return base::fail(page_refusal(opened.error()));
  if (timings) print_timings(*timings);

  // Declared outside the block so that the phase ends right after activation while the result is
  // still there to check.
  base::Result<void, std::string> activated = base::ok();
  {
    perf::Phase phase("unlock_local_activate");
    activated = activate(*backend, dir, std::move(opened->db), std::move(opened->profile_key),
                         std::move(opened->history_key));
  }
  TRY(std::move(activated));

  // The password that opened this profile is tried on its siblings, after activation because the
  // active one is left out.
  stash_siblings(*backend, given);
  backend->unlock_steps.converge_swarm_across_identities(*backend);
  backend->unlock_steps.retry_pending_identity_rotation(app);
  backend->unlock_steps.ensure_and_publish_mailbox(*backend);
  return base::ok();
}

base::Result<void, std::string> unlock(const AppHandle& app, std::optional<std::string> password) {
  auto state = app.state<AppState>();
  // Not used again, but kept alive so that the lease lasts until this function returns, including
  // the background start.
  auto lease = TRY(begin_network_operation(*state));
  auto answer = app.run_blocking(
      [app, password = std::move(password)] { return unlock_blocking(app, password); });
  // Two layers of failure: this one means that the blocking task itself did not deliver a result,
  // the next is a refusal returned by unlock_blocking.
  if (!answer) return base::fail(std::move(answer.error().what));
  TRY(std::move(answer).value());
  // unlock_blocking gave up its lock on returning, so taking it again here does not wait on this
  // same call.
  UnlockSteps& services = state->lock()->unlock_steps;
  services.maybe_start_arti_background(app);
  return base::ok();
}

}  // namespace app_lib
