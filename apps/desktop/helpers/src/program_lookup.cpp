/*
 * Chooses a helper program from an environment override, then a file beside the running
 * executable, then the bare name, which is left to a PATH search.
 */
#include "app_lib/helpers/program_lookup.h"

#include <cstdlib>
#include <system_error>

#include "app_lib/state_root.h"
#include "base/utf8.h"
#include "process/path_lookup.h"

namespace app_lib {

std::optional<std::string> env_text(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !base::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string sibling_program(const std::optional<std::string>& override_value,
                            std::string_view name,
                            const std::optional<std::filesystem::path>& own_executable) {
  // A bare name passes unchecked, since PATH decides later; a path must exist. With the executable
  // /opt/app/main and the name "relay", /opt/app/relay is returned if it exists, else "relay".
  auto qualifies = [](const std::string& candidate) {
    std::error_code error;
    return process::is_bare_name(candidate) || std::filesystem::exists(candidate, error);
  };
  if (override_value && !override_value->empty() && qualifies(*override_value))
    return *override_value;
  if (own_executable && own_executable->has_parent_path()) {
    std::string beside = (own_executable->parent_path() / name).string();
    if (qualifies(beside)) return beside;
  }
  return std::string(name);
}

std::string find_sibling_program(std::string_view override_var, std::string_view name) {
  return sibling_program(env_text(override_var), name, current_executable());
}

}  // namespace app_lib
