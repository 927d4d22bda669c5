// Lines for whoever reads a program's standard streams: each written with a single call, so
// that lines from different threads do not interleave. Where a stream is the journal stream that
// systemd named in JOURNAL_STREAM, each line begins with its syslog priority ("<4>"), which the
// journal takes off and keeps as the entry's priority; the text is the same either way. Any
// thread.
#pragma once

#include <string_view>

namespace base {

// Syslog's levels, as the journal reads them from a line's "<N>" prefix.
enum class Priority : char { Error = '3', Warning = '4', Info = '6' };

// `text` and a line feed to the file descriptor `fd`; failures to write are ignored.
void write_line(int fd, Priority priority, std::string_view text);

// One tagged diagnostic on standard error, "[tag] message", at warning priority.
void diag(std::string_view tag, std::string_view message);

}  // namespace base
