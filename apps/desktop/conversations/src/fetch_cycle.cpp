#include "app_lib/conversations/fetch_cycle.h"

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/state_root.h"
#include "app_lib/swarm_setup/background_walks.h"

namespace app_lib {

void start_fetch_walks(const AppHandle& app, Backend& backend, bool relay_found) {
  start_fetch_walks(app, backend, relay_found, BackgroundWalks{});
}

void start_fetch_walks(const AppHandle& app, Backend& backend, bool relay_found,
                       const BackgroundWalks& walks) {
  (void)start_checkpoint_audit(app, backend, walks);
  // No relay for the own mailbox: the chain-first entry may find some for the next fetch.
  if (!relay_found) (void)start_rootless_entry(app, backend, walks);
}

std::function<messenger_app::face::FetchCycle(const std::filesystem::path&)> program_fetch_cycles(
    const AppHandle& app) {
  return [weak = WeakAppHandle(app)](const std::filesystem::path& profile_dir) {
    return messenger_app::face::FetchCycle{
        .shown = {},
        .mail_fetch_posted =
            [weak, profile_dir](bool relay_found) {
              (void)weak.post_blocking([profile_dir, relay_found](const AppHandle& app) {
                auto backend = app.state<AppState>()->lock();
                // The walks run over the open store: a worker no longer the active one's has none.
                if (backend->worker &&
                    same_profile_dir(backend->worker->profile_dir(), profile_dir))
                  start_fetch_walks(app, *backend, relay_found);
              });
            },
        .next_delay = {}};
  };
}

}  // namespace app_lib
