// The stop race of the chain walks: a walk told to stop before it starts or while a gateway
// stalls, and the checkpoint walk over the bootstrap file's gateways, on a real profile database
// against loopback gateways serving a generated chain.
#include "app_lib/lan/walk_race.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "app_lib/lan/chain_first_contact.h"
#include "first_contact_profile.h"
#include "lan_test_support.h"
#include "messenger_app/first_contact/testing/chain_gateways.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/testing/audited_chain.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace app_lib::lan {
namespace {

using namespace std::chrono_literals;
using namespace messenger_app::first_contact::testing;
using messenger_gateway_client::testing::FakeGateway;
using messenger_relay_client::testing::FakeRelay;
using testing::FirstContactProfile;
using testing::genesis_display;

// Checks that chain walks obey their stop check at three moments: before anything is sent, while a
// gateway stalls, and in the middle of a checkpoint audit. Each test fills a fresh
// FirstContactProfile, takes a walk from it once the gateways are set, and passes a predicate that
// the walk polls. Request and poll counts prove that nothing was asked, and elapsed times prove
// that a stalled request was aborted.
TEST(LanWalkRace, AStopCheckTrueFromTheStartSendsNothing) {
  FirstContactProfile p;
  p.add_gateway();
  p.add_gateway();
  FakeRelay& anchor = p.add_anchor();
  int checks = 0;
  EXPECT_FALSE(ask_rootless_walk(p.walk(), [&] { return ++checks > 0; }));
  // One poll is enough to end the walk; a second would mean that it went on after being told to
  // stop.
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(anchor.accepted(), 0);
  EXPECT_EQ(p.gateway_requests(), 0u);
}

TEST(LanWalkRace, AStopWhileAGatewayStallsEndsTheWalkAtOnce) {
  FirstContactProfile p;
  FakeGateway& stalling = p.add_gateway();
  p.add_gateway();
  p.add_anchor();
  std::atomic<bool> locked = false;
  std::atomic<std::chrono::steady_clock::time_point::rep> stalled_at = 0;
  // The time is stored before the flag, so once the walk sees locked, stalled_at already holds the
  // moment of the stall. Both are atomic because the gateway may run this callback while the walk
  // polls.
  stalling.stop_at_request(1, [&] {
    stalled_at = std::chrono::steady_clock::now().time_since_epoch().count();
    locked = true;
  });
  const RootlessWalk walk = p.walk();
  EXPECT_FALSE(ask_rootless_walk(walk, [&] { return locked.load(); }));
  const auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
  ASSERT_TRUE(locked);
  // The stalled request was aborted within a few polls, long before the client's time-out
  // would have ended it.
  EXPECT_LT(std::chrono::steady_clock::duration(ended - stalled_at.load()),
            messenger_relay_client::testing::kStopPromptness);
}

// Runs the same audit twice: left alone it must end as Verified, and stopped at the second request
// it must stay Pending, so an interrupted audit counts as neither passed nor failed.
TEST(LanWalkRace, ACheckpointWalkAuditsOverTheFilesGatewaysUntilStopped) {
  const messenger_gateway_client::testing::AuditedChain chain;
  const std::string genesis = messenger_gateway_client::display_hex(chain.genesis);
  for (bool stopped : {false, true}) {
    FirstContactProfile p;
    FakeGateway gateway;
    // The genesis hash reported here has to equal the one in the document below, as both describe
    // the same generated chain.
    gateway.answer_json("/server/info", R"({"network":"testnet","genesis_hash":")" + genesis +
                                            R"(","best_height":1010})");
    chain.serve_audit_pages(gateway, 990);
    std::atomic<bool> locked = false;
    if (stopped) gateway.stop_at_request(2, [&] { locked = true; });  // 1 is the server check
    p.document.genesis_hash = genesis;
    // The first entry is an https gateway without a pin, so the walk has to move on to the second
    // to reach Verified.
    p.document.gateways = {{.url = "https://unpinned.test"}, {.url = gateway.base()}};
    RootlessWalk walk = p.walk();
    // Uses the same 990 as the served audit pages; the two must be changed together.
    messenger_app::face::testing::replace_walk_memory(walk, chain.memory(990));
    const auto started = std::chrono::steady_clock::now();
    ask_checkpoint_walk(walk, [&] { return locked.load(); });
    const auto state = walk.headers->checkpoint_status()->state;
    if (stopped) {
      EXPECT_EQ(state, messenger_app::face::CheckpointState::Pending);
      EXPECT_LT(std::chrono::steady_clock::now() - started,
                messenger_relay_client::testing::kStopPromptness);
    } else {
      EXPECT_EQ(state, messenger_app::face::CheckpointState::Verified);
    }
  }
}

// Either fault, a genesis that does not parse or no usable gateway, ends the walk before its first
// poll.
TEST(LanWalkRace, ACheckpointWalkWithNothingToWalkEndsWithoutAsking) {
  struct Case {
    const char* name;
    std::string genesis;
    std::string gateway;
  } cases[] = {
      {"genesis not hex", "not a genesis", "http://127.0.0.1:1"},
      {"no gateway client", genesis_display(), "https://gateway.test"},
  };
  for (const auto& c : cases) {
    FirstContactProfile p;
    p.document.genesis_hash = c.genesis;
    p.document.gateways.push_back({.url = c.gateway});
    int checks = 0;
    // Turns true only after 100 polls, so a walk that wrongly started would still end and fail the
    // count below.
    ask_checkpoint_walk(p.walk(), [&] { return ++checks > 100; });
    EXPECT_EQ(checks, 0) << c.name;
  }
}
}  // namespace
}  // namespace app_lib::lan
