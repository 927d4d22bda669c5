// QR codes drawn as SVG: sizes from the symbol's version, and each drawing read back by an
// independent decoder (rsvg-convert draws the SVG, zbarimg reads the picture).
#include "qr/qr_svg.h"

#include <gtest/gtest.h>

#include <string>

#include "qr/testing/decode.h"

namespace qr {
namespace {

TEST(QrSvg, ModuleSizeReachesTheMinimumWidth) {
  struct Case {
    size_t modules;
    size_t min_width;
    size_t pixels;
  };
  const Case cases[] = {
      {25, 220, 7},   // 33 modules with the quiet zone: 231 pixels
      {57, 220, 4},   // 65 modules: 260 pixels
      {21, 220, 8},   // 29 modules: 7.6 would fall short
      {45, 220, 5},   // 53 modules: 265 pixels
      {177, 220, 2},  // 185 modules: 370 pixels
      {212, 220, 1},  // exactly 220
      {5, 220, 17},   // 13 modules: 16.9 would fall short
      {177, 0, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(module_pixels(c.modules, c.min_width), c.pixels) << c.modules << " " << c.min_width;
}

TEST(QrSvg, SmallestVersionAtLevelMAndItsDrawnSize) {
  struct Case {
    size_t bytes;
    size_t modules;
    std::string_view width;
  };
  const Case cases[] = {
      {14, 21, R"(width="232")"},     // version 1 holds 14 bytes at level M
      {20, 25, R"(width="231")"},     // version 2
      {110, 45, R"(width="265")"},    // version 7 (106 bytes fit version 6)
      {200, 57, R"(width="260")"},    // version 10
      {2300, 177, R"(width="370")"},  // version 40 (2287 bytes fit version 39)
  };
  for (const auto& c : cases) {
    const std::string text(c.bytes, 'a');
    auto symbol = encode(text);
    ASSERT_TRUE(symbol.has_value()) << symbol.error();
    EXPECT_EQ(symbol->size, c.modules) << c.bytes;
    const std::string svg = to_svg(*symbol, 220);
    EXPECT_TRUE(svg.starts_with(R"(<?xml version="1.0" encoding="UTF-8"?><svg )"));
    EXPECT_NE(svg.find(c.width), std::string::npos) << svg.substr(0, 120);
    EXPECT_NE(svg.find(R"(fill="#f8fafc")"), std::string::npos);
    EXPECT_NE(svg.find(R"(fill="#0b1426")"), std::string::npos);
  }
}

TEST(QrSvg, DrawingsDecodeToTheExactText) {
  const std::string texts[] = {
      "12345 67890 12345 67890 12345 67890",
      "tavrin:contact#eyJ2IjoyLCJtYngiOiJtYi0wMTIzNDU2Nzg5YWJjZGVmIiwibmFtZSI6IiIsImlkayI6IkFC"
      "Q0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaYWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXowMTIzNDU2Nzg5LV8ifQ",
      std::string(600, 'Z'),
  };
  for (const auto& text : texts) {
    auto svg = svg_of(text, 220);
    ASSERT_TRUE(svg.has_value()) << svg.error();
    EXPECT_EQ(qr::testing::decoded_svg(*svg), text);
  }
}

TEST(QrSvg, TextBeyondTheLargestVersionIsRefused) {
  EXPECT_EQ(svg_of(std::string(3000, 'x'), 220).error(), "qr: the text is too long for a QR code");
}

}  // namespace
}  // namespace qr
