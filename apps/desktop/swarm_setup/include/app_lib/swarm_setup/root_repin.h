// Whether a profile's pinned relay-list root key may be replaced. A pure rule; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app_lib {

inline constexpr std::string_view kRootRepinNeedsPassword =
    "смена привязанного Foundation Root требует повторной аутентификации";

// Allowed (nothing) when no key is pinned (none, or blank), when the proposed key is the pinned
// one (white space trimmed, ASCII case ignored), or when the password was verified; otherwise
// the refusal text.
std::optional<std::string> root_repin_ok(std::optional<std::string_view> current,
                                         std::string_view proposed, bool password_verified);

}  // namespace app_lib
