#include "devnet/environment_file.h"

#include <fstream>

namespace devnet {

base::Result<void, std::string> write_environment_file(const std::filesystem::path& file,
                                                       const Environment& environment) {
  const auto temporary = file.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "# The developer network's environment for tavrin-messenger-desktop; written at each "
           "start.\n";
    for (const auto& [name, value] : environment) out << name << '=' << value << '\n';
    out.flush();
    if (!out) return base::fail("cannot write " + temporary);
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) return base::fail("cannot write " + file.string());
  return base::ok();
}

base::Result<Environment, std::string> read_environment_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return base::fail("cannot read " + file.string());
  Environment environment;
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string::npos) continue;
    environment[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return environment;
}

}  // namespace devnet
