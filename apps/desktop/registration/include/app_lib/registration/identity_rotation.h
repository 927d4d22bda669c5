// The interface's side of identity rotation: starting a rotation on the identity's worker, the
// rotation-number recovery walk (on demand and in the background after unlocking and switching)
// with the handle through which the walk reaches the active profile's store, and the two
// acknowledgements of what a walk may leave noted. The walk never holds the AppState lock while
// it asks a gateway: it takes the lock for each store access and refuses to go on when the
// profile was locked or switched meanwhile. Lock order: the walk lock, then AppState.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app_lib/app_handle.h"
#include "base/result.h"
#include "messenger_app/face/first_contact.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/rotation.h"

namespace messenger_app::face {
class Session;
}

namespace app_lib {

class AppState;
struct Backend;

inline constexpr std::string_view kRotationGatewayMissing = "identity-rotation-gateway-missing";
inline constexpr std::string_view kRotationUnavailable = "identity-rotation-unavailable";
inline constexpr std::string_view kRotationProfileGone =
    "профиль закрыт или сменён, пока шёл поиск номера смены";
inline constexpr std::string_view kRotationNoGateway =
    "не настроен шлюз регистрации (вкладка Настройки)";

// Held for the whole of every recovery walk in the process, so that one walk runs at a time and
// a second one finds the first one's outcome stored.
std::mutex& rotation_walk_mutex();

// The walk's view of the profile that was active when it started: each store access takes the
// AppState lock for its own duration and runs only while that same profile is open.
class RotationWalkProfile final : public messenger_app::face::RotationProfile {
 public:
  RotationWalkProfile(AppHandle app, std::filesystem::path profile_dir)
      : app_(std::move(app)), profile_dir_(std::move(profile_dir)) {}
  base::Result<void, messenger_app::face::Error> with_db_handle(
      const std::function<void(messenger_app::face::Profile&)>& work) override;

 private:
  AppHandle app_;
  std::filesystem::path profile_dir_;
};

// The `rotate_identity` command: the payment password, then the rotation job posted on the
// identity's worker with `network` as given, the primary gateway and the relay the profile's
// mail goes through (the saved one, else the first of its mailbox's swarm).
base::Result<void, std::string> rotate_identity(AppState& state, std::string_view network,
                                                const std::optional<std::string>& password);

// The gateways a walk asks, in order: those of the settled bootstrap file, then the profile's
// primary and backup (as the session's registration reads them) that are not already listed.
std::vector<std::string> rotation_recovery_gateways(
    messenger_app::face::Session& session, messenger_app::face::Profile& db,
    const messenger_app::face::BootstrapState& settled);
// The same for the backend's open profile, with its bootstrap file settled first (which may
// seed its gateways).
std::vector<std::string> rotation_recovery_gateways(Backend& backend);

// Blocking. The stored rotation number when no recovery is pending; otherwise the number the
// chain establishes, asked of each gateway in turn until one answers about every number it
// needed. "locked", kRotationGatewayMissing or kRotationUnavailable (the detail is in the
// notes the walk stored, not in the answer). Stopped, the walk ends at its next request and
// asks nothing more of the session's services.
base::Result<uint32_t, std::string> recover_identity_rotation_walk(const AppHandle& app,
                                                                   std::stop_token stop = {});

// The `recover_identity_rotation` command: the walk under a network lease, on the blocking pool.
base::Result<uint32_t, std::string> recover_identity_rotation(const AppHandle& app);

// Starts the walk as a background task when the open profile owes a recovery and the network
// gate gives a lease at once; returns at once, and nothing retries it later. Stopped with the
// background tasks, it gives way.
void retry_pending_identity_rotation(const AppHandle& app);

// "locked" without an open profile, else the store's refusal or nothing.
base::Result<void, std::string> acknowledge_identity_keys_revoked(AppState& state);
base::Result<void, std::string> acknowledge_identity_number_understated(AppState& state);

}  // namespace app_lib
