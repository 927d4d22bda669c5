/*
 * Collects the state of the active profile and the build's identification into one AppStatus.
 * app_status hands the work to the blocking pool, where app_status_local waits for the AppState
 * lock and holds it until the answer is complete, so its fields describe the same moment.
 */
#include "app_lib/app_status.h"

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/build_info.h"
#include "app_lib/state_root.h"
#include "messenger_app/face/profiles.h"
#include "messenger_app/face/rotation.h"

namespace app_lib {

AppStatus app_status_local(AppState& state) {
  auto backend = state.lock();
  AppStatus status;
  // Comes from the profile's metadata, so it is known before unlocking.
  status.password_protected =
      !backend->face().profiles().meta_password_skipped(backend->profile_dir);
  // The rotation flags need the open store; while locked they keep AppStatus's defaults.
  if (backend->db) {
    status.identity_rotation_pending =
        backend->face().rotation().rotation_recovery_pending(*backend->db);
    status.identity_keys_revoked = backend->face().rotation().rotation_keys_revoked(*backend->db);
    status.identity_number_understated =
        backend->face().rotation().rotation_number_understated(*backend->db);
  }
  status.profile_exists = backend->face().profiles().profile_exists(backend->profile_dir);
  status.unlocked = backend->db.has_value();
  status.version = std::string(version_text());
  status.platform = std::string(kPlatform);
  status.release_version = std::string(kReleaseVersion);
  status.build_id = std::string(build_id());
  return status;
}

base::Result<AppStatus, std::string> app_status(const AppHandle& app) {
  auto state = app.state<AppState>();
  auto answer = app.run_blocking([state] { return app_status_local(*state); });
  // app_status_local has no error of its own, so this covers a task that gave no answer.
  if (!answer) return base::fail(std::string(kAppStatusTaskFailed));
  return std::move(answer).value();
}

}  // namespace app_lib
