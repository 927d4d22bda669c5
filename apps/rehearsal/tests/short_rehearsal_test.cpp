// The short rehearsal as `make rehearsal ARGS=--short` runs it (the short option after the
// directory): six relays on loopback, eight headless clients in pairs and groups of three, 45 s
// of texts and files while one relay is killed and restarted and another cut off, one client's
// own network is cut and its process later killed and started again on its store, failed or
// waiting rows are retried or deleted, one client moves to another relay and one declines a
// request and is written to again; every message the relays accepted reaches
// each of its recipients once, nothing deleted before a relay took it arrives, and every other
// message ends with a row that says why. A run stopped by a signal says so instead.
#include <gtest/gtest.h>
#include <signal.h>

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
  command.args = {"--dir", (dir.path() / "rehearsal").string(), "--short"};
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
      "duplicated, (\\d+) resurrected, (\\d+) never accepted, p50 (\\d+) ms, p99 (\\d+) ms, "
      "(\\d+) waited for a client cut off on purpose \\(longest (\\d+) ms\\)");
  ASSERT_TRUE(std::regex_match(closing, figures, form)) << output;
  EXPECT_GT(std::stoul(figures[2]), 0u) << output;
  EXPECT_GT(std::stoul(figures[3]), 0u) << output;
  for (size_t i : {4, 5, 6, 7}) EXPECT_EQ(figures[i], "0") << i << "\n" << output;
  EXPECT_NE(output.find("declined a request and was written to again"), std::string::npos);
  EXPECT_NE(output.find("'s own network cut off"), std::string::npos);
  EXPECT_NE(output.find(" moved to the relay at "), std::string::npos);
  EXPECT_NE(output.find(" killed with SIGKILL"), std::string::npos);
  EXPECT_NE(output.find(" started again on its store"), std::string::npos) << output;
  EXPECT_EQ(status, (process::ExitStatus{})) << output;
}

TEST(ShortRehearsal, ASignalEndsTheRunWithItsOwnLine) {
  base::testing::TempDir dir;
  process::Command command;
  command.program = TAVRIN_REHEARSAL_BIN;
  command.args = {"--short", "--dir", (dir.path() / "rehearsal").string()};
  command.out = process::Stream::Pipe;
  command.err = process::Stream::Inherit;
  auto child = process::Child::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto first = child->read_line(deadline);
  ASSERT_TRUE(first) << "no seed line";
  ASSERT_EQ(::kill(child->pid(), SIGINT), 0);
  std::string output = *first + "\n", last;
  while (auto line = child->read_line(deadline)) {
    output += *line + "\n";
    last = *line;
  }
  EXPECT_TRUE(std::regex_match(last, std::regex("rehearsal: interrupted after \\d+\\.\\d s")))
      << output;
  EXPECT_EQ(output.find(" sent, "), std::string::npos) << output;
  EXPECT_EQ(child->wait(), (process::ExitStatus{.code = 130})) << output;
}

}  // namespace
