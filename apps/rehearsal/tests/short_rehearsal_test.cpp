// The short rehearsal as `make rehearsal ARGS=--short` runs it: six relays on loopback, eight
// headless clients in pairs and groups of three, 45 s of texts and files while one relay is
// killed and restarted and another cut off; every message the relays accepted reaches each of
// its recipients once.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "base/testing/temp_dir.h"
#include "process/child.h"

namespace {

using namespace std::chrono_literals;

TEST(ShortRehearsal, NothingAcceptedIsLostOrShownTwice) {
  base::testing::TempDir dir;
  process::Command command;
  command.program = TAVRIN_REHEARSAL_BIN;
  command.args = {"--short", "--dir", (dir.path() / "rehearsal").string()};
  command.out = process::Stream::Pipe;
  command.err = process::Stream::Inherit;
  auto child = process::Child::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error();

  const auto deadline = std::chrono::steady_clock::now() + 170s;
  std::string output, closing;
  for (;;) {
    auto line = child->read_line(deadline);
    if (!line) break;
    output += *line + "\n";
    if (line->starts_with("rehearsal: ") && line->find(" sent, ") != std::string::npos)
      closing = *line;
  }
  if (std::chrono::steady_clock::now() >= deadline) child->kill_and_reap();
  const process::ExitStatus status = child->wait();

  std::smatch figures;
  const std::regex form(
      "rehearsal: (\\d+) sent, (\\d+) accepted by relays, (\\d+) delivered, (\\d+) lost, (\\d+) "
      "duplicated, p50 (\\d+) ms, p99 (\\d+) ms");
  ASSERT_TRUE(std::regex_match(closing, figures, form)) << output;
  EXPECT_GT(std::stoul(figures[2]), 0u) << output;
  EXPECT_GT(std::stoul(figures[3]), 0u) << output;
  EXPECT_EQ(figures[4], "0") << output;
  EXPECT_EQ(figures[5], "0") << output;
  EXPECT_EQ(status, (process::ExitStatus{})) << output;
}

}  // namespace
