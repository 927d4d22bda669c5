/*
 * Checks the text page a relay reports its numbers on and the pass that deletes expired data from
 * its store. The metrics tests render the page directly, with and without store statistics, and
 * then fetch it through the router. The sweeper tests run sweep over an in-memory store, the last
 * of them with a clock built from two variables that the test moves by hand.
 */
#include "messenger_relay_server/metrics.h"

#include <gtest/gtest.h>

#include <sstream>

#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/sweeper.h"
#include "messenger_relay_server/testing/relay_fixture.h"

namespace messenger_relay_server {
namespace {

// A final newline adds no empty entry, so a well-formed page splits into an even number of lines.
// A page lacking that newline would split the same way, which is why the caller checks the last
// byte itself.
std::vector<std::string> lines_of(const std::string& body) {
  std::vector<std::string> lines;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RelayServerMetrics, EveryMetricIsATypeLineThenItsValue) {
  messenger_relay_store::AdminStats stats;
  stats.total_mailboxes = 3;
  stats.stored_envelopes = 5;
  // Negative on purpose: the value must come out signed, as -2, and not wrapped to a huge unsigned
  // number.
  stats.rejected_quota = -2;
  for (const auto& stats_or_none : {std::optional<messenger_relay_store::AdminStats>(stats),
                                    std::optional<messenger_relay_store::AdminStats>()}) {
    std::string body = render_metrics(stats_or_none, 4096, 0);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.back(), '\n');
    auto lines = lines_of(body);
    // Two lines per metric: 52 metrics with statistics and 45 without. The seven missing ones are
    // left out, not printed as zero, so adding a metric means changing these counts.
    EXPECT_EQ(lines.size(), stats_or_none ? 104u : 90u);
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
      const std::string& type = lines[i];
      ASSERT_EQ(type.rfind("# TYPE tavrin_relay_", 0), 0u) << type;
      // The name starts after the seven characters of "# TYPE " and runs to the next space; the
      // kind is what follows the last space.
      std::string name = type.substr(7, type.find(' ', 7) - 7);
      std::string kind = type.substr(type.rfind(' ') + 1);
      EXPECT_TRUE(kind == "gauge" || kind == "counter") << type;
      EXPECT_EQ(lines[i + 1].rfind(name + " ", 0), 0u) << lines[i + 1];
      // The first mention of the name must lie inside its last type line, seven characters in. A
      // metric written twice would have its first mention earlier and fail here.
      EXPECT_EQ(body.find(name + " "), body.rfind("# TYPE " + name + " ") + 7) << name;
    }
    EXPECT_EQ(lines[0], "# TYPE tavrin_relay_up gauge");
    EXPECT_EQ(lines[1], "tavrin_relay_up 1");
    EXPECT_EQ(lines[3], "tavrin_relay_db_bytes 4096");
    EXPECT_NE(body.find("tavrin_relay_db_bytes_limit 0\n"), std::string::npos);
    // Counting back from the end by odd steps lands on value lines, so these checks pin the order
    // of the last four metrics.
    EXPECT_EQ(lines[lines.size() - 7].rfind("tavrin_relay_onion_poll_forward_refused_total ", 0),
              0u);
    EXPECT_EQ(lines[lines.size() - 5].rfind("tavrin_relay_descriptor_harvest_lock_max_micros ", 0),
              0u);
    EXPECT_EQ(
        lines[lines.size() - 3].rfind("tavrin_relay_descriptor_harvest_cache_lock_max_micros ", 0),
        0u);
    EXPECT_EQ(lines.back().rfind("tavrin_relay_connection_faults_total ", 0), 0u);
    if (stats_or_none) {
      EXPECT_NE(body.find("\ntavrin_relay_pending_envelopes 5\n"), std::string::npos);
      EXPECT_NE(body.find("\ntavrin_relay_admin_stats_available 1\n"), std::string::npos);
      EXPECT_NE(body.find("\ntavrin_relay_rejected_quota_total -2\n"), std::string::npos);
      EXPECT_NE(body.find("\ntavrin_relay_mailboxes_total 3\n"), std::string::npos);
    } else {
      EXPECT_NE(body.find("\ntavrin_relay_pending_envelopes 0\n"), std::string::npos);
      EXPECT_NE(body.find("\ntavrin_relay_admin_stats_available 0\n"), std::string::npos);
      EXPECT_EQ(body.find("mailboxes_total"), std::string::npos);
      EXPECT_EQ(body.find("expired_envelopes_total"), std::string::npos);
    }
  }
}

TEST(RelayServerMetrics, RouterServesOnlyMetrics) {
  auto store = memory_store();
  auto router = build_metrics_router(store);
  auto answer = call(*router, request("GET", "/metrics"));
  EXPECT_EQ(answer.status, 200u);
  ASSERT_FALSE(answer.headers.empty());
  EXPECT_EQ(answer.headers[0].value, "text/plain; version=0.0.4");
  EXPECT_NE(answer.body.find("\ntavrin_relay_admin_stats_available 1\n"), std::string::npos);
  // A known path with the wrong method gives 405, while a path this router does not have gives
  // 404.
  EXPECT_EQ(call(*router, request("POST", "/metrics")).status, 405u);
  EXPECT_EQ(call(*router, request("GET", "/health")).status, 404u);
}

TEST(RelayServerSweeper, PassesRunAtOnceAndStopPromptly) {
  auto store = memory_store();
  // The counter outlives a single test, so it is compared with its earlier value and not with
  // zero.
  uint64_t before = counters().gc_reclaimed_bytes.load();
  RelayClock clock;
  sweep(*store, clock);
  EXPECT_GE(counters().gc_reclaimed_bytes.load(), before);
  // The interval is an hour, so finishing within five seconds shows that the destructor does not
  // wait for the next pass.
  auto started = std::chrono::steady_clock::now();
  { Sweeper sweeper(store, std::chrono::hours(1)); }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// A system clock that jumps ahead while the relay runs would make the next pass delete whatever
// the jump aged; read against the boot clock, the jump is told from time gone by and the passes
// go by the relay's own count of its run, until a chain tip's time near the system clock
// confirms it (one far from it does not). A clock that keeps step sweeps as before, and a start
// counted from the store's newest write sweeps by that count.
TEST(RelayServerSweeper, AClockThatJumpsIsNotSweptByUntilConfirmed) {
  constexpr int64_t kT = 1800000000, kBoot = 5000, kDay = 86400;
  struct Case {
    const char* what;
    int64_t boot_run, wall_run;  // how far the boot clock and the system clock move
    std::optional<int64_t> counted_from;
    std::optional<int64_t> chain_time;  // after the first pass, against the system clock
    bool kept_after_first, kept_after_second;
  } cases[] = {
      {"keeps step", 7200, 7200, std::nullopt, std::nullopt, false, false},
      {"jumps 100 days", 60, 100 * kDay, std::nullopt, std::nullopt, true, true},
      {"jumps, chain agrees", 60, 100 * kDay, std::nullopt, -600, true, false},
      {"jumps, chain far off", 60, 100 * kDay, std::nullopt, -30 * kDay, true, true},
      {"counted from the store", 60, 29 * kDay, kT - 60, std::nullopt, true, true},
      {"counted, chain agrees", 60, 29 * kDay, kT - 60, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = memory_store();
    // The invite is stored at kT with 3600 seconds to live. A pass that believes 7200 seconds went
    // by deletes it; one that counts 60 keeps it.
    MUST(store->locked(
        [&](RelayStore& s) { return s.put_invite("inv", base::Bytes(8, 1), 3600, 3, kT); }));
    // The clock reads these two through references, so the additions below move its time after it
    // was built. The count_from call comes before them, so that the run is counted on top of the
    // given start.
    int64_t wall = kT, boot = kBoot;
    RelayClock clock([&] { return wall; }, [&] { return boot; });
    if (c.counted_from) clock.count_from(*c.counted_from);
    boot += c.boot_run;
    wall += c.wall_run;
    sweep(*store, clock);
    auto held = [&] {
      // Read as of kT + 30, when the invite has not expired, so an absent invite means that a pass
      // deleted it.
      return MUST(store->locked([&](RelayStore& s) { return s.get_invite("inv", kT + 30); }))
          .has_value();
    };
    EXPECT_EQ(held(), c.kept_after_first);
    if (c.chain_time) {
      // A chain time 600 seconds behind the system clock confirms it and the next pass deletes;
      // one 30 days behind is turned down and the invite stays.
      EXPECT_EQ(clock.confirm(wall + *c.chain_time), !c.kept_after_second);
    }
    sweep(*store, clock);
    EXPECT_EQ(held(), c.kept_after_second);
    const int64_t noted = MUST(store->locked([](RelayStore& s) { return s.newest_write_time(); }))
                              .value_or(0);
    EXPECT_EQ(noted > kT + kDay, c.wall_run > kDay && !c.kept_after_second)
        << "the system clock is recorded as the newest write only once trusted";
  }
}

}  // namespace
}  // namespace messenger_relay_server
