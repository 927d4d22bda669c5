/*
 * Checks how parse_options() turns arguments into an Options value or an error text: the defaults,
 * the values of the short variant, the refusals, and each option by itself. Error texts are
 * compared word for word, so rewording a message means changing it here too.
 */
#include "rehearsal/options.h"

#include <gtest/gtest.h>

namespace rehearsal {
namespace {

TEST(RehearsalOptions, DefaultsAndTheShortVariant) {
  const Options full = parse_options({}).value();
  EXPECT_EQ(full.relays, 30u);
  EXPECT_EQ(full.clients, 60u);
  EXPECT_EQ(full.run_secs, 180u);
  EXPECT_EQ(full.kills, 10u);  // a third of the relays
  EXPECT_EQ(full.cuts, 5u);
  EXPECT_EQ(full.disk_fulls, 1u);
  // No seed is set unless one is given, so a caller can tell that apart from a seed of 0.
  EXPECT_FALSE(full.seed);
  EXPECT_TRUE(full.tmpfs);

  // As `make rehearsal ARGS=--short` puts it, after the directory.
  const Options brief = parse_options({"--dir", "/tmp/r", "--seed", "77", "--short"}).value();
  EXPECT_EQ(brief.dir, "/tmp/r");
  EXPECT_EQ(brief.relays, 6u);
  EXPECT_EQ(brief.clients, 8u);
  EXPECT_EQ(brief.run_secs, 45u);
  EXPECT_EQ(brief.kills, 1u);
  EXPECT_EQ(brief.cuts, 1u);
  EXPECT_EQ(brief.disk_fulls, 0u);
  EXPECT_EQ(brief.seed, 77u);
  // The other options change the short variant's values, before or after it.
  const Options wider = parse_options({"--relays", "9", "--short"}).value();
  EXPECT_EQ(wider.relays, 9u);
  EXPECT_EQ(wider.clients, 8u);
}

TEST(RehearsalOptions, RefusesWhatCannotRun) {
  // The cases cover values out of range or not numbers, a missing value, unknown options, and
  // values that are valid alone but cannot go together.
  const struct {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{"--relays", "2"}, "--relays takes a number from 3 to 200, not \"2\""},
      {{"--clients", "many"}, "--clients takes a number from 2 to 400, not \"many\""},
      {{"--seed", "-1"}, "--seed takes a number from 0 to 18446744073709551615, not \"-1\""},
      {{"--secs"}, "--secs takes a value"},
      {{"--short", "--fast"}, "unknown option \"--fast\""},
      {{"--fast"}, "unknown option \"--fast\""},
      {{"--relays", "10", "--kills", "6"},
       "more faulty relays than relays: each fault takes its own"},
      {{"--secs", "20"}, "a cut or a full disk must end before the run does"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_options(c.args);
    // Fatal, because error() may only be read when parsing failed.
    ASSERT_FALSE(parsed.has_value()) << c.why;
    EXPECT_EQ(parsed.error(), c.why);
  }
}

TEST(RehearsalOptions, EachOptionSetsItsOwn) {
  // The values must also pass the joint checks: 4 + 2 + 0 faults fit on 12 relays, and cuts of 10
  // s fit in a run of 90 s.
  const Options o =
      parse_options({"--relays",   "12",        "--clients",        "20", "--secs",       "90",
                     "--rate",     "12",        "--file-every",     "0",  "--drain-secs", "30",
                     "--kills",    "4",         "--cuts",           "2",  "--disk-fulls", "0",
                     "--cut-secs", "10",        "--disk-full-secs", "5",  "--dir",        "/tmp/x",
                     "--keep",     "--no-tmpfs"})
          .value();
  EXPECT_EQ(o.relays, 12u);
  EXPECT_EQ(o.clients, 20u);
  EXPECT_EQ(o.run_secs, 90u);
  EXPECT_EQ(o.messages_per_minute, 12u);
  // Zero is accepted here and for --disk-fulls below, unlike the relay and client counts, which
  // have a minimum.
  EXPECT_EQ(o.file_every, 0u);
  EXPECT_EQ(o.drain_secs, 30u);
  EXPECT_EQ(o.kills, 4u);
  EXPECT_EQ(o.cuts, 2u);
  EXPECT_EQ(o.disk_fulls, 0u);
  EXPECT_EQ(o.cut_secs, 10u);
  EXPECT_EQ(o.disk_full_secs, 5u);
  EXPECT_EQ(o.dir, "/tmp/x");
  EXPECT_TRUE(o.keep_dir);
  EXPECT_FALSE(o.tmpfs);
}

}  // namespace
}  // namespace rehearsal
