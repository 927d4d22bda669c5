/*
 * Turns text into a QR symbol with libqrencode and draws the symbol as an SVG with a single path.
 * svg_of chains the two steps and hands back encode's error text if the first fails. The drawing
 * takes its scale from module_pixels, which rounds up so that the image is not narrower than
 * asked.
 */
#include "qr/qr_svg.h"

#include <qrencode.h>

#include <cerrno>
#include <memory>

namespace qr {
namespace {

struct CodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

std::string encode_error(int error) {
  switch (error) {
    case ERANGE:
      return "qr: the text is too long for a QR code";
    case ENOMEM:
      return "qr: out of memory";
    default:
      return "qr: the text cannot be encoded";
  }
}

}  // namespace

base::Result<Symbol, std::string> encode(std::string_view text) {
  // Cleared first, so that an ERANGE left by some earlier call is not reported as a text that is
  // too long.
  errno = 0;
  // Version 0 lets the encoder choose the smallest version that holds the data.
  std::unique_ptr<QRcode, CodeFree> code(QRcode_encodeData(
      int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
  if (!code) return base::fail(encode_error(errno));
  Symbol symbol{.size = size_t(code->width)};
  symbol.dark.resize(symbol.size * symbol.size);
  // Bit 0 of each byte is the module's colour; the other bits describe its role.
  for (size_t i = 0; i < symbol.dark.size(); ++i) symbol.dark[i] = (code->data[i] & 1) != 0;
  return symbol;
}

size_t module_pixels(size_t modules, size_t min_width) {
  const size_t total = modules + 2 * kQuietModules;
  // Division rounded up: 21 modules make 29 with the quiet zone, and (220 + 28) / 29 gives 8, so
  // 232 pixels; plain division would give 7 and only 203.
  const size_t pixels = (min_width + total - 1) / total;
  return pixels < 1 ? 1 : pixels;
}

std::string to_svg(const Symbol& symbol, size_t min_width) {
  const size_t unit = module_pixels(symbol.size, min_width);
  const std::string side = std::to_string((symbol.size + 2 * kQuietModules) * unit);
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
      "width=\"" +
      side + "\" height=\"" + side + "\" viewBox=\"0 0 " + side + " " + side +
      "\" shape-rendering=\"crispEdges\"><rect width=\"" + side + "\" height=\"" + side +
      "\" fill=\"" + std::string(kLightColour) + "\"/><path fill=\"" + std::string(kDarkColour) +
      "\" d=\"";
  // One rectangle per horizontal run of dark modules.
  for (size_t y = 0; y < symbol.size; ++y) {
    // The step is left to the body: one module when light, the whole run when dark.
    for (size_t x = 0; x < symbol.size;) {
      if (!symbol.at(x, y)) {
        ++x;
        continue;
      }
      size_t run = 1;
      while (x + run < symbol.size && symbol.at(x + run, y)) ++run;
      // With 8-pixel modules, a run of 7 from the top left corner becomes M32 32h56v8h-56z, the 32
      // being the quiet zone.
      svg += "M" + std::to_string((x + kQuietModules) * unit) + " " +
             std::to_string((y + kQuietModules) * unit) + "h" + std::to_string(run * unit) + "v" +
             std::to_string(unit) + "h-" + std::to_string(run * unit) + "z";
      x += run;
    }
  }
  svg += "\"/></svg>";
  return svg;
}

base::Result<std::string, std::string> svg_of(std::string_view text, size_t min_width) {
  auto symbol = TRY(encode(text));
  return to_svg(symbol, min_width);
}

}  // namespace qr
