#include "app_lib/shell/setup_sequence.h"

#include <gtk/gtk.h>

#include "app_lib/app_state.h"
#include "app_lib/background_tasks.h"
#include "app_lib/conversations/fetch_cycle.h"
#include "app_lib/helpers/local_relay.h"
#include "app_lib/lan/ca_choice.h"
#include "app_lib/profile_registry.h"
#include "app_lib/shell/panic_shortcut.h"
#include "app_lib/shell/private_dirs.h"
#include "app_lib/shell/shell.h"
#include "app_lib/shell/tray_icon.h"
#include "app_lib/shell/web_view_media.h"
#include "app_lib/shell/window_geometry.h"
#include "app_lib/shell/window_handlers.h"
#include "app_lib/state_root.h"
#include "app_lib/unlock_steps.h"
#include "base/log.h"
#include "messenger_app/face/profiles.h"
#include "messenger_app/face/texts.h"

namespace app_lib {
namespace {

// The tray stays for the life of the shell; its handlers act on the window "main".
base::Result<void, std::string> build_tray(Shell& shell) {
  void* window = shell.window("main");
  // An installed program's icon is in the icon theme under the application identifier; trays
  // that draw themed icons take it by name, the others (and a program run from its build tree)
  // the window's own image.
  std::string themed(kApplicationId);
  if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), themed.c_str())) themed.clear();
  TrayIconOptions options{
      .id = "tavrin-messenger-desktop",
      .tooltip = "Tavrin Messenger",
      .menu = {{"show", "Показать Tavrin"}, {"quit", "Выход"}},
      .icon_name = std::move(themed),
      .image = window ? gtk_window_get_icon(GTK_WINDOW(window)) : nullptr,
      .on_click = [&shell] { tray_click_handler(shell); },
      .on_menu = [&shell](std::string_view id) { tray_menu_handler(shell, id); },
  };
  std::shared_ptr<TrayIcon> tray = TRY(TrayIcon::build(std::move(options)));
  shell.keep_alive(std::move(tray));
  return base::ok();
}

}  // namespace

void sweep_outgoing_staging(messenger_app::face::OutgoingStaging& staging,
                            const std::filesystem::path& state_root) {
  staging.wipe_under(state_root);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(state_root / "profiles", ec), end; !ec && it != end;
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) staging.wipe_under(it->path());
}

base::Result<void, std::string> run_setup_sequence(Shell& shell, const AppHandle& app,
                                                   const std::filesystem::path& state_root,
                                                   messenger_app::face::Session& session,
                                                   std::shared_ptr<UnlockSteps> services) {
  auto& keystore = session.profiles().system_keystore();
  // A directory that cannot be made is not fatal here: the file operations that need it later
  // report their own errors.
  create_private_dirs(state_root);
  sweep_outgoing_staging(session.texts().staging(), state_root);
  ProfileRegistry registry = read_registry(session.profiles(), keystore, state_root);
  std::string active = registry.active.empty() ? std::string(kDefaultProfileId) : registry.active;
  // An active id that names no plain directory falls back to the default profile.
  std::filesystem::path profile = profile_dir_checked(state_root, active).value_or(state_root);
  create_private_dirs(profile);
  if (!start_background_task([root = state_root](std::stop_token) { ensure_local_relay(root); }))
    base::diag("tavrin", "local relay: no thread to start it on");

  if (void* window = shell.window("main")) {
    restore_window_geometry(window, state_root / "window.json");
    save_window_geometry_on_change(window, state_root / "window.json");
  }

  auto config_dirs = default_config_dirs(app.resource_dir(), current_executable(), state_root);
  lan::set_bundled_dirs(config_dirs);
  if (!app.manage(services) ||
      !app.manage(std::make_shared<AppState>(state_root, profile, std::move(config_dirs), keystore,
                                             session, *services)))
    return base::fail(std::string("the session state is already registered"));
  // Each identity's worker keeps its own fetch cycle from its first unlock on.
  app.state<AppState>()->lock()->fetch_cycle_of = program_fetch_cycles(app);
  auto grab = register_panic_shortcut([&shell] { panic_lock_handler(shell); });
  if (grab) {
    shell.keep_alive(std::move(grab).value());
  } else {
    base::diag("hotkey", "panic-lock (Ctrl+Shift+L) register failed: " + grab.error());
  }
  prepare_web_view_media(shell.web_view());
  return build_tray(shell);
}

}  // namespace app_lib
