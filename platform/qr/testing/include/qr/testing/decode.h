// Reads a QR drawing back with tools independent of the code that drew it: rsvg-convert draws
// the SVG into a PNG and zbarimg decodes the picture. For tests; the files live in the system's
// temporary directory for the call only.
#pragma once

#include <string>

namespace qr::testing {

// The text of the one QR code in `svg`; empty when none was found.
std::string decoded_svg(const std::string& svg);

}  // namespace qr::testing
