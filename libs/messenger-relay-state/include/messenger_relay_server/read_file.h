// Reading a whole small file (the configuration, the at-rest key file) with the system's error
// text on failure. Shared by the relay's libraries and its start-up; any thread.
#pragma once

#include <string>

#include "base/result.h"

namespace messenger_relay_server::detail {

// The error is the system's text, e.g. "No such file or directory" or "Is a directory".
base::Result<std::string, std::string> read_file(const std::string& path);

}  // namespace messenger_relay_server::detail
