// The saved window geometry: which members of "window.json" a restore may apply, and the
// file's exact form.
#include "app_lib/shell/window_geometry.h"

#include <gtest/gtest.h>

namespace app_lib {
namespace {

using Size = SavedGeometry::Size;
using Position = SavedGeometry::Position;

// Size and position are judged apart, each as a whole pair: a null x drops the position but keeps
// 1250 by 700, while a lone x gives nothing. The number's written form counts too, so 1000.0 and
// 7e2 fail although their values are whole. Sides run up to 4294967295, and one more drops the
// size.
TEST(WindowGeometry, OnlyIntegerSidesOfAtLeast320AndIntegerPositionsCount) {
  struct Case {
    const char* text;
    // An empty member means that the text must yield no such pair.
    SavedGeometry expected;
  } cases[] = {
      {R"({"w":319,"h":900})", {}},
      {R"({"w":900,"h":319})", {}},
      {R"({"w":320,"h":320})", {Size{320, 320}, {}}},
      {R"({"w":1000.0,"h":700})", {}},
      {R"({"w":1000,"h":7e2})", {}},
      {R"({"w":-1400,"h":900})", {}},
      {R"({"w":"1400","h":900})", {}},
      {R"({"w":4294967296,"h":900})", {}},
      {R"({"w":4294967295,"h":900})", {Size{4294967295u, 900}, {}}},
      {R"({"x":-1200,"y":0})", {{}, Position{-1200, 0}}},
      {R"({"x":-1200})", {}},
      {R"({"x":10.5,"y":0})", {}},
      {R"({"x":2147483648,"y":0})", {}},
      {R"({"x":-2147483648,"y":2147483647})", {{}, Position{-2147483647 - 1, 2147483647}}},
      {R"({"y":40,"x":30,"h":700,"w":1250,"other":[1]})", {Size{1250, 700}, Position{30, 40}}},
      {R"({"w":1250,"h":700,"x":null,"y":0})", {Size{1250, 700}, {}}},
      {R"([1250,700,0,0])", {}},
      {"null", {}},
      {"", {}},
      {R"({"w":1250,"h":)", {}},
  };
  for (const auto& c : cases) {
    SavedGeometry got = parse_saved_geometry(c.text);
    // Expectations that don't abort let the remaining rows run after a mismatch, and the printed
    // text tells which row failed.
    EXPECT_EQ(got.size, c.expected.size) << c.text;
    EXPECT_EQ(got.position, c.expected.position) << c.text;
  }
}

TEST(WindowGeometry, TheFileIsCompactWithItsKeysInOrder) {
  // The arguments go width, height, x, y, but the keys come out alphabetically, so 860 is written
  // first.
  EXPECT_EQ(saved_geometry_text(1320, 860, -5, 40), R"({"h":860,"w":1320,"x":-5,"y":40})");
  EXPECT_EQ(parse_saved_geometry(saved_geometry_text(1320, 860, -5, 40)),
            (SavedGeometry{Size{1320, 860}, Position{-5, 40}}));
}

}  // namespace
}  // namespace app_lib
