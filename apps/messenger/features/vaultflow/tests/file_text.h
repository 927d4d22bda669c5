// The whole contents of a file as text ("" when it cannot be read), for the tests that check
// what the profile writes beside its database.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace messenger_app::testing {

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace messenger_app::testing
