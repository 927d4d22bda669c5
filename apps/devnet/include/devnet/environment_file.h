// The environment file a developer network writes for the desktop program ("devnet.env" in its
// directory): one NAME=value line per variable, which `make devnet-run` and the tests read.
// Plain values; one thread.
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
// The variables of such a file; lines without "=" and those starting with "#" are skipped.
base::Result<Environment, std::string> read_environment_file(const std::filesystem::path& file);

}  // namespace devnet
