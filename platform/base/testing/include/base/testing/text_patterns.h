// Regular-expression checks of text for tests (ECMAScript syntax, as std::regex reads it). They
// are compiled once here: <regex> costs a test file several seconds of compilation on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base::testing {

// Whether the whole of `text` matches `pattern`.
bool matches(std::string_view text, std::string_view pattern);

// Whether some part of `text` matches `pattern`.
bool contains_match(std::string_view text, std::string_view pattern);

// The groups of a match of the whole of `text`, the whole text first; empty when it does not match.
std::vector<std::string> match_groups(std::string_view text, std::string_view pattern);

// Group `group` of every match in `text`, from left to right, matches not overlapping.
std::vector<std::string> all_matches(std::string_view text, std::string_view pattern,
                                     size_t group = 0);

// `text` with its first match of `pattern` replaced by `format` ($1 for the first group, ...).
std::string replace_first(std::string_view text, std::string_view pattern, std::string_view format);

}  // namespace base::testing
