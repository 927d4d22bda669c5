// QR codes drawn as SVG documents: the text encoded at error-correction level M in the smallest
// version that holds it, square modules with a quiet zone of four modules, dark on light, the
// whole image at least as wide as asked. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qr {

inline constexpr size_t kQuietModules = 4;
inline constexpr std::string_view kDarkColour = "#0b1426";
inline constexpr std::string_view kLightColour = "#f8fafc";

// The symbol's modules, row by row, `size` per side; true is dark.
struct Symbol {
  size_t size = 0;
  std::vector<bool> dark;

  bool at(size_t x, size_t y) const { return dark[y * size + x]; }
};

// The text as 8-bit data at level M. The encoder's error text when it cannot be encoded (too
// long for the largest version).
base::Result<Symbol, std::string> encode(std::string_view text);

// The side of one module in pixels: the smallest whole number, at least 1, that makes the
// symbol with its quiet zone at least `min_width` pixels wide.
size_t module_pixels(size_t modules, size_t min_width);

// The symbol as an SVG document.
std::string to_svg(const Symbol& symbol, size_t min_width);

// encode, then to_svg.
base::Result<std::string, std::string> svg_of(std::string_view text, size_t min_width);

}  // namespace qr
