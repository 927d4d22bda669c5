// The files a developer network writes for the desktop program: the environment file
// ("devnet.env" in its directory), one NAME=value line per variable, which `make devnet-run`
// and the tests read; and the network defaults ("lan-defaults.json") that configure a new
// profile's relay list. Plain values; one thread.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "base/result.h"

namespace devnet {

using Environment = std::map<std::string, std::string>;

// Written whole to a temporary file beside `file` and renamed over it.
base::Result<void, std::string> write_environment_file(const std::filesystem::path& file,
                                                       const Environment& environment);
// "lan-defaults.json" in `dir`: the registry and the root key its relay lists are signed under.
base::Result<void, std::string> write_lan_defaults(const std::filesystem::path& dir,
                                                   const std::string& registry_url,
                                                   const std::string& root_pubkey_hex);
// The variables of such a file; lines without "=" and those starting with "#" are skipped.
base::Result<Environment, std::string> read_environment_file(const std::filesystem::path& file);

}  // namespace devnet
