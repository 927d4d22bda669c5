/*
 * Checks how long relays keep an envelope according to their announced terms: the longest non-zero
 * announcement wins, limited to 1'209'600 seconds, and the same number is the answer when nobody
 * announces anything. The pure fold is tested first, then the query that asks a whole swarm over
 * GET and folds what came back. The last two tests measure time, to show that neither a slow relay
 * nor a stopped caller makes the query run to its deadline.
 */
#include "messenger_app/delivery/envelope_ttl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_relay_client/testing/slow_answers.h"

namespace messenger_app::messaging {
namespace {

namespace rc = messenger_relay_client;
using rc::testing::FakeAnswer;
using rc::testing::FakeRelay;
using rc::testing::info_announcing;
using rc::testing::SlowAnswer;
using Clock = std::chrono::steady_clock;

// relays[i] and clients[i] belong together, so a relay added by hand needs its client pushed as
// well. The relays sit behind unique_ptr so that the reference add returns stays valid when the
// vector grows.
struct Swarm {
  std::vector<std::unique_ptr<FakeRelay>> relays;
  std::vector<rc::RelayClient> clients;
  FakeRelay& add(FakeAnswer answer) {
    relays.push_back(std::make_unique<FakeRelay>(std::move(answer)));
    clients.push_back(relays.back()->client());
    return *relays.back();
  }
};

// 1'209'600 is 14 * 86'400, fourteen days, and serves both as cap and as fallback. A zero counts
// as no announcement. A value over the cap is cut down to it, not dropped: {1'209'601, 5} gives
// 1'209'600 and not 5.
TEST(EnvelopeTtl, FoldTakesTheLongestAnnouncedUnderTheCap) {
  struct Case {
    std::vector<uint64_t> announced;
    uint64_t folded;
  } cases[] = {
      {{}, 1'209'600},
      {{0, 0}, 1'209'600},
      {{1}, 1},
      {{0, 86'400, 604'800}, 604'800},
      {{604'800, 86'400}, 604'800},
      {{2'000'000}, 1'209'600},
      {{1'209'600}, 1'209'600},
      {{1'209'601, 5}, 1'209'600},
      {{UINT64_MAX}, 1'209'600},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fold_announced_ttl(c.announced), c.folded) << c.announced.size();
}

TEST(EnvelopeTtl, SwarmAnswersFolded) {
  struct Case {
    std::vector<FakeAnswer> answers;
    uint32_t ttl;
  } cases[] = {
      {{}, 1'209'600},
      {{info_announcing(0), info_announcing(86'400), info_announcing(604'800)}, 604'800},
      {{info_announcing(2'000'000)}, 1'209'600},
      {{info_announcing(0), info_announcing(0)}, 1'209'600},
      {{FakeAnswer{500, ""}, FakeAnswer{200, "[]"}, FakeAnswer{404, ""}}, 1'209'600},
      // A relay that fails does not hide the others' answers.
      {{FakeAnswer{503, ""}, info_announcing(3'600)}, 3'600},
  };
  for (const auto& c : cases) {
    Swarm swarm;
    for (const auto& answer : c.answers) swarm.add(answer);
    EXPECT_EQ(relay_envelope_ttl_secs(swarm.clients), c.ttl) << c.answers.size();
    // Failing relays are checked too: each one must have been asked for its info, whatever it
    // answered.
    for (const auto& relay : swarm.relays) {
      auto seen = relay->only_request();
      EXPECT_EQ(seen.method, "GET");
      EXPECT_EQ(seen.path, "/v1/relay/info");
    }
  }
}

// A relay that answers 8 s after the start is left the transport's hedge after the others
// answered, well before the deadline: its answer is lost.
TEST(EnvelopeTtl, LateRelayIsNotCounted) {
  // The late relay announces 1'000'000, which is under the cap and would win the fold if it were
  // counted. The expected 86'400 therefore proves that its answer was left out.
  constexpr std::chrono::milliseconds kLate{8'000};
  SlowAnswer slow;
  Swarm swarm;
  swarm.add(info_announcing(86'400));
  swarm.relays.push_back(
      std::make_unique<FakeRelay>(slow.route(info_announcing(1'000'000), kLate)));
  swarm.clients.push_back(swarm.relays.back()->client());
  swarm.add(info_announcing(3'600));
  auto started = Clock::now();
  EXPECT_EQ(relay_envelope_ttl_secs(swarm.clients), 86'400u);
  auto took = Clock::now() - started;
  // Released only after the time was taken, so letting the slow relay finish does not add to the
  // measured wait.
  slow.let_go();
  // The lower bound shows that the silent relay was still given its hedge; 100 ms are allowed for
  // timer slack.
  EXPECT_GE(took, swarm.clients.front().hedge() - std::chrono::milliseconds(100));
  EXPECT_LT(took, kTtlQueryDeadline);  // not waiting for the late answer
}

TEST(EnvelopeTtl, StopEndsTheWaitAtOnce) {
  Swarm swarm;
  std::stop_source stop;
  // The stop is raised while the only relay handles its request. Its 86'400 is not used, and the
  // result is the fallback.
  swarm.add(info_announcing(86'400)).stop_at_request(1, [&] { stop.request_stop(); });
  auto started = Clock::now();
  EXPECT_EQ(relay_envelope_ttl_secs(swarm.clients, stop.get_token()), 1'209'600u);
  EXPECT_LT(Clock::now() - started, kTtlQueryDeadline / 2);  // not waiting out the deadline
}

}  // namespace
}  // namespace messenger_app::messaging
