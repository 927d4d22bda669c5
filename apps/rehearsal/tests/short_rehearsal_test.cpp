// The short rehearsal as `make rehearsal ARGS=--short` runs it (the short option after the
// directory): six relays on loopback, eight headless clients in pairs and groups of three, 45 s
// of texts and files while one relay is killed and restarted and another cut off, one client's
// own network is cut and its process later killed and started again on its store, failed or
// waiting rows are retried or deleted, one client moves to another relay and one declines a
// request and is written to again; every message the relays accepted reaches
// each of its recipients once, nothing deleted before a relay took it arrives, and every other
// message ends with a row that says why. The direct clients take their relay list from the
// registry and its confirmation from the relays, and the relays copy each envelope they admit
// to two further members of its swarm. A run stopped by a signal says so instead.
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
      "duplicated, (\\d+) resurrected, (\\d+) never accepted, p50 (\\d+) ms, p95 (\\d+) ms, "
      "p99 (\\d+) ms, "
      "(\\d+) waited for a client cut off on purpose \\(longest (\\d+) ms\\), "
      "(\\d+) files failed for a relay killed, cut off or full");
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

  // The devnet's lists name its relays on their loopback addresses and its roster anchors their
  // descriptors: each direct client adopts the registry's list, then has it confirmed by the
  // registry and three relays without a body; the relays copy what they admit to two further
  // members of its swarm.
  EXPECT_TRUE(std::regex_search(
      output, std::regex("relay-list refresh of \\d+ direct clients at 6 relays, first with no "
                         "list held: 1\\.00 requests per client \\(most 1\\).*; Updated \\d+\n")))
      << output;
  EXPECT_TRUE(std::regex_search(
      output,
      std::regex("relay-list refresh again with the list held: 4\\.00 requests per client "
                 "\\(most 4\\), 4\\.00 answered unchanged, 0\\.00 bodies.*; UpToDate \\d+\n")))
      << output;
  std::smatch copies;
  ASSERT_TRUE(std::regex_search(
      output, copies,
      std::regex("replication: \\d+ envelopes admitted from clients, .* \\(([0-9.]+) "
                 "and ([0-9.]+) per envelope\\)")))
      << output;
  EXPECT_GE(std::stod(copies[1]), 1.5) << output;
  EXPECT_EQ(copies[2], "2.00") << output;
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
