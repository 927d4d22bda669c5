#include "app_lib/shell/setup_sequence.h"

#include "app_lib/app_state.h"
#include "app_lib/profile_registry.h"
#include "app_lib/session_services.h"
#include "app_lib/shell/private_dirs.h"
#include "app_lib/shell/shell.h"
#include "app_lib/shell/web_view_media.h"
#include "app_lib/state_root.h"
#include "messenger_app/vaultflow/keystore.h"

namespace app_lib {

base::Result<void, std::string> run_setup_sequence(Shell& shell, const AppHandle& app,
                                                   const std::filesystem::path& state_root,
                                                   std::shared_ptr<SessionServices> services) {
  auto& keystore = messenger_app::vaultflow::keystore::system_keystore();
  // A directory that cannot be made is not fatal here: the file operations that need it later
  // report their own errors.
  create_private_dirs(state_root);
  ProfileRegistry registry = read_registry(keystore, state_root);
  std::string active = registry.active.empty() ? std::string(kDefaultProfileId) : registry.active;
  // An active id that names no plain directory falls back to the default profile.
  std::filesystem::path profile = profile_dir_checked(state_root, active).value_or(state_root);
  create_private_dirs(profile);

  auto config_dirs = default_config_dirs(app.resource_dir(), current_executable(), state_root);
  if (!app.manage(services) ||
      !app.manage(std::make_shared<AppState>(state_root, profile, std::move(config_dirs), keystore,
                                             *services)))
    return base::fail(std::string("the session state is already registered"));
  prepare_web_view_media(shell.web_view());
  return base::ok();
}

}  // namespace app_lib
