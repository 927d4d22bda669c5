// Edits of the text documents the bootstrap and release signature tests damage on purpose.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace registration_test {

// `text` with its first `from` replaced by `to`; a `from` that is not there fails the test.
inline std::string replace(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "no " << from;
  return text.replace(at, from.size(), to);
}

}  // namespace registration_test
