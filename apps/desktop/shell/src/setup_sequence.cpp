#include "app_lib/shell/setup_sequence.h"

#include <cstdlib>

#include "app_lib/shell/private_dirs.h"
#include "app_lib/shell/shell.h"
#include "app_lib/shell/web_view_media.h"
#include "base/utf8.h"

namespace app_lib {

std::filesystem::path shell_state_root() {
  auto usable = [](const char* name) -> const char* {
    const char* value = std::getenv(name);
    return value && base::valid_utf8(value) ? value : nullptr;
  };
  if (const char* dir = usable("TAVRIN_MSG_DIR")) return dir;
  if (const char* home = usable("HOME"))
    return std::filesystem::path(home) / ".local/share/tavrin-messenger";
  return "./tavrin-messenger-data";
}

base::Result<SessionPlaces, std::string> run_setup_sequence(Shell& shell,
                                                            const std::filesystem::path& state_root) {
  SessionPlaces places{state_root, state_root};
  // A directory that cannot be made is not fatal here: the file operations that need it later
  // report their own errors.
  create_private_dirs(places.state_root);
  // Until the profile registry is read here, the active profile is "default", whose files lie
  // in the state root itself.
  create_private_dirs(places.profile_dir);
  prepare_web_view_media(shell.web_view());
  return places;
}

}  // namespace app_lib
