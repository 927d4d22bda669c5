#include "messenger_relay_server/console_lines.h"

#include <cstdio>
#include <string>

namespace messenger_relay_server::detail {

namespace {

void write_line(std::FILE* stream, std::string_view text) {
  std::fputs((std::string(text) + "\n").c_str(), stream);
  std::fflush(stream);
}

}  // namespace

void status_line(std::string_view text) { write_line(stdout, text); }

void warning_line(std::string_view text) { write_line(stderr, text); }

}  // namespace messenger_relay_server::detail
