/*
 * Runs std::regex matches, searches and replacements over string views. Each call compiles its
 * pattern again through compiled_pattern, so a malformed one throws std::regex_error. Results are
 * copied into strings of their own and may outlive the text.
 */
#include "base/testing/text_patterns.h"

#include <regex>

#include "compiled_pattern.h"

namespace base::testing {

bool matches(std::string_view text, std::string_view pattern) {
  return std::regex_match(text.begin(), text.end(), compiled_pattern(pattern));
}

bool contains_match(std::string_view text, std::string_view pattern) {
  return std::regex_search(text.begin(), text.end(), compiled_pattern(pattern));
}

std::vector<std::string> match_groups(std::string_view text, std::string_view pattern) {
  std::match_results<std::string_view::const_iterator> found;
  // The compiled expression may end with this statement, since the groups in found point into text
  // alone.
  if (!std::regex_match(text.begin(), text.end(), found, compiled_pattern(pattern))) return {};
  // A group that took no part in the match becomes an empty string, so the later groups keep their
  // numbers.
  return std::vector<std::string>(found.begin(), found.end());
}

std::vector<std::string> all_matches(std::string_view text, std::string_view pattern,
                                     size_t group) {
  // Needs a name: regex_iterator keeps a pointer to the expression and uses it at each step.
  const std::regex expression = compiled_pattern(pattern);
  std::vector<std::string> out;
  using Matches = std::regex_iterator<std::string_view::const_iterator>;
  for (Matches it(text.begin(), text.end(), expression), end; it != end; ++it)
    out.push_back((*it)[group].str());
  return out;
}

std::string replace_first(std::string_view text, std::string_view pattern,
                          std::string_view format) {
  std::string out;
  // Text without a match is copied unchanged.
  std::regex_replace(std::back_inserter(out), text.begin(), text.end(), compiled_pattern(pattern),
                     std::string(format), std::regex_constants::format_first_only);
  return out;
}

}  // namespace base::testing
