#include "app_lib/shell/run.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <variant>

#include "app_lib/commands/dispatcher.h"
#include "app_lib/lan/selftest_entry.h"
#include "app_lib/lan_selftest/selftest.h"
#include "app_lib/program_unlock_steps/program_unlock_steps.h"
#include "app_lib/shell/automation_channel.h"
#include "app_lib/shell/lite_guard.h"
#include "app_lib/shell/private_dirs.h"
#include "app_lib/shell/session_end.h"
#include "app_lib/shell/setup_sequence.h"
#include "app_lib/shell/shell.h"
#include "app_lib/shell/single_instance.h"
#include "app_lib/state_root.h"
#include "base/file_creation_mask.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/texts.h"

namespace app_lib {
namespace {

constexpr size_t kConfigStack = 8 * 1024 * 1024;
// How long the quit waits for the commands the page dispatched before the window closed: store
// work ends well within it, so only a command on the network is cut short.
constexpr std::chrono::seconds kCommandsFinish{5};
// How long the quit waits for the background tasks of the locked session to give way.
constexpr std::chrono::seconds kTasksGiveWay{5};

ShellConfig build_config_on_large_stack() {
  std::optional<base::Result<ShellConfig, std::string>> built;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  int started = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        static_cast<decltype(built)*>(out)->emplace(build_shell_config());
        return nullptr;
      },
      &built);
  pthread_attr_destroy(&attr);
  if (started != 0) base::fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!built || !built->has_value()) {
    std::fprintf(
        stderr, "tavrin-messenger-desktop: the generated shell configuration failed to build: %s\n",
        built ? built->error().c_str() : "no result");
    std::exit(101);
  }
  return std::move(*built).value();
}

[[noreturn]] void stop(const std::string& error) {
  std::fprintf(stderr, "error while running the Tavrin Messenger desktop app: %s\n", error.c_str());
  std::exit(101);
}

}  // namespace

ShellOptions program_shell_options(ShellConfig config, AppHandle app,
                                   const std::filesystem::path& state_root,
                                   std::unique_ptr<FileDialogs> dialogs, PageCallHandler commands) {
  // Filled by the set-up sequence; page calls are handled only once the event loop runs.
  auto slot = std::make_shared<PageCallHandler>();
  return ShellOptions{
      .config = std::move(config),
      .web_data_dir = state_root / "webview",
      .page_choices_file = state_root / "interface.json",
      .handler = [slot](PageCall& call) { return *slot && (*slot)(call); },
      .dialogs = remembering_picks(std::move(dialogs), app),
      .setup = [slot, app, state_root,
                commands = std::move(commands)](Shell& shell) -> base::Result<void, std::string> {
        TRY(run_setup_sequence(shell, app, state_root, messenger_app::face::core_session(),
                               program_unlock_steps(messenger_app::face::core_session())));
        *slot = lite::guard(commands ? commands : app_lib::commands::command_dispatcher(app));
        return base::ok();
      },
  };
}

std::optional<std::string> developer_switches_refused(const std::vector<std::string>& refused) {
  if (refused.empty()) return std::nullopt;
  std::string names;
  for (const auto& name : refused) names += (names.empty() ? "" : ", ") + name;
  return "tavrin-messenger-desktop: " + names +
         " refused: a release build opens no automation socket and takes its chain from its "
         "release data only";
}

void run(const std::vector<std::string>& args, AutomationChoice automation) {
  // Everything the program, WebKit and the helpers create under the state root is the user's
  // alone; files the person exports get their own mask back (base/file_creation_mask.h).
  base::make_new_files_private();
  lan::maybe_selftest(args, [](std::vector<std::string> selftest_args) {
    return lan::selftest(messenger_app::face::core_session(), std::move(selftest_args));
  });
  // WebKitGTK's DMA-BUF renderer fails on many drivers and under Xvfb; a value the user set,
  // even an empty one, is kept.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);

  ShellConfig config = build_config_on_large_stack();
  const std::filesystem::path state_root = default_state_dir();
  // A second start on this state root hands over to the first and ends; two programs never
  // open one profile.
  create_private_dirs(state_root);
  auto claimed = SingleInstance::claim(state_root);
  if (!claimed) stop(claimed.error());
  if (std::holds_alternative<SingleInstance::HandedOver>(*claimed)) std::exit(0);
  std::unique_ptr<SingleInstance> instance =
      std::move(std::get<std::unique_ptr<SingleInstance>>(*claimed));

  // The application identifier names the window to the desktop: X11's WM_CLASS (both halves)
  // and Wayland's app id, so that it is matched to the desktop entry "<identifier>.desktop"
  // (StartupWMClass) and to the theme icon of the same name.
  g_set_prgname(config.identifier.c_str());
  gdk_set_program_class(config.identifier.c_str());
  g_set_application_name(config.product_name.c_str());

  if (!gtk_init_check(nullptr, nullptr)) stop("cannot open the display");
  AppHandle app = AppHandle::headless(commands::runtime_options());
  auto shell = Shell::build(
      program_shell_options(std::move(config), app, state_root, native_file_dialogs()));
  if (!shell) stop(shell.error());
  // The way back to a window the panic lock hid, on desktops without a tray too.
  instance->serve([&shell] { (*shell)->present(); });
  if (automation.open) {
    auto channel = open_automation_channel(**shell, state_root);
    if (!channel) stop(channel.error());
    (*shell)->keep_alive(std::move(channel).value());
  }
  (*shell)->run();
  instance->stop_serving();
  end_session(app, (*shell)->calls_in_flight(), kCommandsFinish, kTasksGiveWay);
  // Nothing recorded or copied for sending outlives the program.
  messenger_app::face::OutgoingStaging& staging =
      messenger_app::face::core_session().texts().staging();
  sweep_outgoing_staging(staging, state_root);
  staging.wipe_everything();
  std::exit(0);
}

}  // namespace app_lib
