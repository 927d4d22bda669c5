/*
 * Sends console text through base::write_line with a fixed stream and priority for each kind:
 * status text goes to standard output, while notes, warnings and errors go to standard error.
 */
#include "messenger_relay_server/console_lines.h"

#include <unistd.h>

#include "base/log.h"

namespace messenger_relay_server::detail {

void status_line(std::string_view text) {
  base::write_line(STDOUT_FILENO, base::Priority::Info, text);
}

void warning_line(std::string_view text) {
  base::write_line(STDERR_FILENO, base::Priority::Warning, text);
}

void note_line(std::string_view text) {
  base::write_line(STDERR_FILENO, base::Priority::Info, text);
}

void error_line(std::string_view text) {
  base::write_line(STDERR_FILENO, base::Priority::Error, text);
}

}  // namespace messenger_relay_server::detail
