// The version line and help text, as texts; the program's own handling of its command line is
// tested on the real binary (apps/desktop/tests).
#include "app_lib/shell/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/testing/text_patterns.h"

namespace app_lib {
namespace {

TEST(CommandLine, TheVersionLineAndTheHelpText) {
  EXPECT_TRUE(
      base::testing::matches(version_line(), "tavrin-messenger-desktop 0\\.3\\.0 \\+[0-9a-f]{12}"))
      << version_line();
  std::istringstream lines(help_text());
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0], version_line());
  EXPECT_EQ(got[2], "Usage: tavrin-messenger-desktop [OPTIONS]");
  // Descriptions start in column 24 (28 for the self-test), counted in characters.
  auto column = [](const std::string& line, const std::string& word) {
    auto bytes = line.find(word);
    return bytes == std::string::npos ? -1 : int(bytes) + 1;
  };
  EXPECT_EQ(column(got[5], "напечатать"), 24);
  EXPECT_EQ(column(got[6], "напечатать"), 24);
  EXPECT_EQ(column(got[7], "headless"), 28);
  EXPECT_EQ(got[9], "Без опций открывается окно мессенджера; для этого нужна графическая сессия.");
  EXPECT_NE(help_text().back(), '\n');
}

TEST(CommandLine, TheFirstInformationalOptionWins) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> text;
  } cases[] = {
      {{}, std::nullopt},
      {{"--help", "--version"}, help_text()},
      {{"--bogus", "-V"}, version_line()},
      {{"-V", "-h"}, version_line()},
      {{"-v"}, std::nullopt},
      {{"--Version"}, std::nullopt},
      {{"-H"}, std::nullopt},
      {{"--version "}, std::nullopt},
      {{"--lan-selftest", "-h"}, help_text()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(informational_text(c.args), c.text) << ::testing::PrintToString(c.args);
}

}  // namespace
}  // namespace app_lib
