// The rules of TavID handle names: length and alphabet, the names only the project's key may
// register, and the reserved names with their look-alike comparison (digits read as letters,
// separators dropped). Names are taken as the caller passes them (trimmed and lower-cased
// before). Pure functions over constant tables; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_onchain_pay/tavid_name/tavid_error.h"

namespace messenger_onchain_pay::tavid_name {

inline constexpr size_t kMinNameLength = 2;
inline constexpr size_t kMaxNameLength = 32;

// Length, alphabet and reserved names; a project name passes.
base::Result<void, TavidError> validate_name(std::string_view name);
// validate_name, and a project name ("tav", "xtav…", "tavrin…") is ProjectReserved.
base::Result<void, TavidError> validate_name_for_registration(std::string_view name);

// A reserved name, one of its comparison forms, or a part between separators whose form is a
// segment word ("admin", "bot", "support", …).
bool is_tavid_forbidden_name(std::string_view name);

// The sorted distinct texts a name is compared as: trailing digits dropped (unless all are
// digits), "-" and "_" dropped, 0 3 4 5 7 8 read as o e a s t b, and each of the first four
// "1"s read both as "l" and as "i" (later ones as "l").
std::vector<std::string> tavid_comparison_forms(std::string_view text);

}  // namespace messenger_onchain_pay::tavid_name
