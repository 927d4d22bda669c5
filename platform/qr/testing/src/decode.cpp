/*
 * Writes the SVG into a fresh temporary directory, has a shell command draw and decode it, and
 * returns what the decoder printed.
 */
#include "qr/testing/decode.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace qr::testing {

std::string decoded_svg(const std::string& svg) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-qr-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  const std::filesystem::path dir = pattern;
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // command reads it.
  std::ofstream(dir / "code.svg") << svg;
  const std::string command = "rsvg-convert -o '" + (dir / "code.png").string() + "' '" +
                              (dir / "code.svg").string() + "' && zbarimg --quiet --raw '" +
                              (dir / "code.png").string() + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
      out.append(buffer.data(), n);
    ::pclose(pipe);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  // zbarimg ends its output with a line break, which is not part of the text.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace qr::testing
