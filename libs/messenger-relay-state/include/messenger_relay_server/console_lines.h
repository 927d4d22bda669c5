// The relay's lines for its operator: status on standard output, warnings on standard error,
// each written whole and flushed at once, so that a supervisor reading the streams sees a line
// as soon as it is decided. Shared by the relay's libraries and its start-up; any thread.
#pragma once

#include <string_view>

namespace messenger_relay_server::detail {

void status_line(std::string_view text);
void warning_line(std::string_view text);

}  // namespace messenger_relay_server::detail
