/*
 * Writes and reads back the small text files that describe a devnet in its directory. Both writers
 * build the complete text in memory and pass it to one helper, which swaps it in with a rename, so
 * a reader meets the old contents or the new, not a half-written file. The reader turns NAME=value
 * lines back into a map.
 */
#include "devnet/environment_file.h"

#include <fstream>

namespace devnet {
namespace {

// `text` written to a temporary file beside `file` and renamed over it.
base::Result<void, std::string> write_whole(const std::filesystem::path& file,
                                            const std::string& text) {
  const auto temporary = file.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    out.flush();
    // Output is buffered, so a full disk may show only at the flush; a failed open lands here too.
    if (!out) return base::fail("cannot write " + temporary);
  }
  std::error_code error;
  // The block above has closed the stream, so the temporary file is complete before it takes the
  // name.
  std::filesystem::rename(temporary, file, error);
  if (error) return base::fail("cannot write " + file.string());
  return base::ok();
}

}  // namespace

base::Result<void, std::string> write_environment_file(const std::filesystem::path& file,
                                                       const Environment& environment) {
  std::string text =
      "# The developer network's environment for tavrin-messenger-desktop; written at each "
      "start.\n";
  for (const auto& [name, value] : environment) text += name + '=' + value + '\n';
  return write_whole(file, text);
}

base::Result<void, std::string> write_lan_defaults(const std::filesystem::path& dir,
                                                   const std::string& registry_url,
                                                   const std::string& root_pubkey_hex) {
  // Both values are a loopback URL and hex digits: nothing in them needs escaping.
  return write_whole(dir / "lan-defaults.json", "{\"registry_url\":\"" + registry_url +
                                                    "\",\"root_pubkey_hex\":\"" + root_pubkey_hex +
                                                    "\",\"network\":\"testnet\"}\n");
}

base::Result<Environment, std::string> read_environment_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return base::fail("cannot read " + file.string());
  Environment environment;
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string::npos) continue;
    // The first '=' splits the line: "A=b=c" gives name "A" and value "b=c". A repeated name keeps
    // its last value.
    environment[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return environment;
}

}  // namespace devnet
