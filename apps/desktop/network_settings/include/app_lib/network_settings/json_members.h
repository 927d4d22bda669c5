// Reads and sets members of JSON objects whose other members are none of the caller's business:
// the stored settings object, which other parts of the program write into as well, and the
// object of a relay invite. nlohmann::json parses and writes them in json_members.cpp alone, so
// that its templates are compiled once for the desktop. Stateless functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app_lib::json_members {

// A member to set: a text or a flag.
struct Member {
  std::string_view name;
  std::variant<std::string, bool> value;
};

// The texts of the members `names` of the JSON value `text`, in the order of `names`: the empty
// text for a member that is absent or not a text, and for every member when the value is not an
// object. Nothing when `text` is not JSON.
std::optional<std::vector<std::string>> text_members(std::string_view text,
                                                     std::span<const std::string_view> names);

// `object` with each of `members` set (added or replaced, the others kept), written compact with
// its keys in byte order and with replacement characters for any text that is not UTF-8. Nothing
// when `object` is not the text of a JSON object.
std::optional<std::string> with_members(std::string_view object, std::span<const Member> members);

}  // namespace app_lib::json_members
