// The relay's lines for its operator: status on standard output, warnings, notes and the fatal
// start-up line on standard error, each written whole at once, so that a supervisor reading the streams
// sees a line as soon as it is decided. Under systemd they reach the journal with their
// priorities (base/log.h). Shared by the relay's libraries and its start-up; any thread.
#pragma once

#include <string_view>

namespace messenger_relay_server::detail {

void status_line(std::string_view text);   // informational
void warning_line(std::string_view text);  // something the operator should look at
// What the relay will and will not do, as every start says it (informational): beside the
// warnings, which tell what a run came to.
void note_line(std::string_view text);
void error_line(std::string_view text);    // why the relay is ending

}  // namespace messenger_relay_server::detail
