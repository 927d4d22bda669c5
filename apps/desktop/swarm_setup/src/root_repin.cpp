/*
 * Decides whether a proposed root may replace the current one: an empty result lets it through, a
 * string refuses it.
 */
#include "app_lib/swarm_setup/root_repin.h"

#include "base/utf8.h"

namespace app_lib {

std::optional<std::string> root_repin_ok(std::optional<std::string_view> current,
                                         std::string_view proposed, bool password_verified) {
  if (!current || base::trim(*current).empty()) return std::nullopt;
  // Case and outer whitespace are ignored, so entering the same root again needs no password.
  if (base::ascii_lower(base::trim(*current)) == base::ascii_lower(base::trim(proposed)))
    return std::nullopt;
  if (password_verified) return std::nullopt;
  return std::string(kRootRepinNeedsPassword);
}

}  // namespace app_lib
