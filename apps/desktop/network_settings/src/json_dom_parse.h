// nlohmann's parser for json_members.cpp, compiled on its own: its instantiation takes about as
// long as the rest of that file's nlohmann work, and the two together went over the budget of
// one source file. Stateless; any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace app_lib::json_members {

// Nothing for text that is not JSON.
std::optional<nlohmann::json> parse_dom(std::string_view text);

}  // namespace app_lib::json_members
