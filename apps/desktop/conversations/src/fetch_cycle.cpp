#include "app_lib/conversations/fetch_cycle.h"

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/conversations/group_messaging.h"
#include "app_lib/conversations/mail_sync.h"
#include "app_lib/network/cover_traffic.h"
#include "app_lib/network_operation.h"
#include "app_lib/state_root.h"
#include "app_lib/unlock_steps.h"

namespace app_lib {

void run_fetch_cycle(const AppHandle& app, const std::filesystem::path& profile_dir) {
  auto state = app.state<AppState>();
  auto lease = begin_network_operation(*state);
  if (!lease) return;
  auto backend = state->lock();
  if (!backend->worker || !same_profile_dir(backend->worker->profile_dir(), profile_dir)) return;
  (void)sync_all_with(app, *backend);
  (void)group_sync_local(*backend);
  if (cover_traffic_on(*backend).value_or(false)) (void)cover_ping_on(*backend);
}

std::function<void(const std::filesystem::path&)> fetch_cycle_starter(const AppHandle& app) {
  return [weak = WeakAppHandle(app)](const std::filesystem::path& profile_dir) {
    (void)weak.post_blocking(
        [profile_dir](const AppHandle& app) { run_fetch_cycle(app, profile_dir); });
  };
}

}  // namespace app_lib
