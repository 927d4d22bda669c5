// One real tavrin-relay-server in a roster of ten thousand other relays, against a stand-in
// chain gateway that serves the roster, the chain's anchors of every member and their signed
// descriptors: the relay's first harvest takes all of them in, its store's writer is never held
// long while it does, mail is polled during the harvest about as fast as before it, and the
// pass after it asks the gateway for no descriptor at all. TAVRIN_ROSTER_SCALE_MEMBERS names
// another roster size and TAVRIN_ROSTER_SCALE_SECS the harvest's bound, for a run by hand or by
// `make scale` (100,000 members).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core_crypto/signatures.h"
#include "core_crypto/testing/fixed_keys.h"
#include "gateway_relay.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/testing/roster_gateway.h"
#include "messenger_registration/descriptor.h"
#include "running_relay.h"

namespace e2e {
namespace {

namespace gwt = messenger_gateway_client::testing;
namespace fixture = messenger_registration::testing;
namespace proto = messenger_relay_protocol;
using core_crypto::signatures::KeyPair;
using messenger_registration::descriptor::SignedRelayDescriptor;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr size_t kMembers = 10000;
// What a poll may take longer while the harvest works on the same cores, beyond twice its quiet
// time.
constexpr double kSharedCoresMs = 3;
constexpr uint8_t kRelaySeed = 0x41;
constexpr std::string_view kMailbox = "scale-mailbox";
constexpr std::string_view kOtherMailbox = "scale-letters";
const base::Bytes kOwner(16, 0x4f);

size_t members() {
  const char* chosen = std::getenv("TAVRIN_ROSTER_SCALE_MEMBERS");
  return chosen ? std::strtoull(chosen, nullptr, 10) : kMembers;
}

// How long the harvest may take: a minute, or TAVRIN_ROSTER_SCALE_SECS for a larger roster.
seconds harvest_bound() {
  const char* chosen = std::getenv("TAVRIN_ROSTER_SCALE_SECS");
  return seconds(chosen ? std::strtoull(chosen, nullptr, 10) : 60);
}

// Member i's key, from a seed that names it.
KeyPair member_key(size_t i) {
  std::array<uint8_t, 32> seed{};
  seed[0] = 0xa5;
  for (size_t b = 0; b < 8; ++b) seed[31 - b] = uint8_t(i >> (8 * b));
  return KeyPair::from_bytes(seed);
}

SignedRelayDescriptor descriptor_of(size_t i, const KeyPair& key) {
  messenger_registration::descriptor::RelayDescriptor d;
  d.relay_pubkey.assign(key.public_key_bytes().begin(), key.public_key_bytes().end());
  d.endpoint.label = "scale-" + std::to_string(i);
  d.endpoint.https = "https://scale-" + std::to_string(i) + ".test";
  d.endpoint.tls_spki.assign(91, uint8_t(i));
  d.capabilities.message = true;
  return SignedRelayDescriptor::sign_with(std::move(d), {7, 30000, std::nullopt}, key).value();
}

double median_ms(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + long(samples.size() / 2), samples.end());
  return samples[samples.size() / 2];
}

class RelayRosterScaleE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    give_relay_identity(dir_.path(), kRelaySeed);

    const size_t count = members();
    auto shape = gwt::kV1;
    shape.relay_ids.push_back(core_crypto::testing::filled_key(kRelaySeed).public_key_bytes());
    for (size_t i = 0; i < count; ++i) {
      auto key = member_key(i);
      shape.relay_ids.push_back(key.public_key_bytes());
      descriptors_.push_back(descriptor_of(i, key));
    }
    gwt::serve_projection(gateway_, fixture::roster_chain(shape));
    gateway_.answer_json("/network/roster/v2",
                         gwt::to_json(gwt::roster_v2_anchoring(descriptors_, 1000)));
    // Until the test lets it harvest, the gateway has collected nothing.
    gateway_.answer("/network/roster/descriptors", {.status = 503});
  }

  // A relay's ordinary life in one round: a letter comes in for another mailbox, then the
  // test's mailbox is polled; each timed in milliseconds. A commit drops the read connections'
  // page caches, so that a poll after a write costs more than one on a relay that writes
  // nothing: the rounds give the harvest the same traffic as the quiet relay it is held to.
  struct Round {
    double enqueue_ms = 0;
    double poll_ms = 0;
  };
  Round traffic_round(const RunningRelay& relay) {
    auto letter = envelope("letter-" + std::to_string(++letters_), kOtherMailbox);
    auto from = Clock::now();
    auto sent = relay.client->enqueue_envelope(letter);
    EXPECT_TRUE(sent.has_value()) << (sent ? "" : messenger_relay_client::display(sent.error()));
    Round round;
    round.enqueue_ms = std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    from = Clock::now();
    auto page = relay.client->poll_mailbox({std::string(kMailbox), kOwner, {}, 10});
    round.poll_ms = std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    EXPECT_TRUE(page.has_value());
    if (page) {
      EXPECT_EQ(page->size(), 1u);
    }
    return round;
  }

  proto::EnqueueRequest envelope(std::string id, std::string_view mailbox) const {
    proto::EnqueueRequest request;
    auto& header = request.envelope.header;
    header.protocol_version = 3;
    header.envelope_id = std::move(id);
    header.recipient_mailbox = std::string(mailbox);
    header.nonce.assign(24, 0);
    for (size_t b = 0; b < 8; ++b) header.nonce[b] = uint8_t(letters_ >> (8 * b));
    header.size_bucket = 1024;
    header.ttl_secs = 3600;
    request.envelope.payload.sealed_blob.assign(900, 0x42);
    request.sender_blind_token.assign(16, 0x07);
    return request;
  }

  size_t requests_of(std::string_view path) const {
    const auto paths = gateway_.paths();
    return size_t(std::ranges::count(paths, path));
  }

  messenger_app::testing::TempDir dir_;
  gwt::FakeGateway gateway_;
  std::vector<SignedRelayDescriptor> descriptors_;
  size_t letters_ = 0;
};

TEST_F(RelayRosterScaleE2e, FirstHarvestOfTenThousandKeepsMailMoving) {
  const size_t count = members();
  auto env = gateway_relay_env(dir_.path(), gateway_.base(), 1);
  env["TAVRIN_RELAY_MAX_PENDING_ENVELOPES"] = "100000";
  // The descriptors alone take 1.4 KB a member in the store.
  env["TAVRIN_RELAY_MAX_DB_BYTES"] = std::to_string(std::max<size_t>(100'000'000, count * 4096));
  RunningRelay relay(env);
  ASSERT_TRUE(relay.client);
  ASSERT_TRUE(relay.says("membership=ROSTER_ACTIVE", seconds(30))) << relay.process.out();
  ASSERT_TRUE(relay.says("held 0 of " + std::to_string(count) + " anchored members", seconds(30)))
      << relay.process.out().substr(0, 4000);
  ASSERT_TRUE(register_mailbox(*relay.client, kMailbox, kOwner));
  ASSERT_TRUE(register_mailbox(*relay.client, kOtherMailbox, kOwner));
  ASSERT_TRUE(relay.client->enqueue_envelope(envelope("polled", kMailbox)).has_value());

  std::vector<double> quiet_polls, quiet_enqueues;
  for (int i = 0; i < 150; ++i) {
    auto round = traffic_round(relay);
    quiet_polls.push_back(round.poll_ms);
    quiet_enqueues.push_back(round.enqueue_ms);
  }

  const std::string body = gwt::descriptors_answer(descriptors_);
  gateway_.answer_json("/network/roster/descriptors", body);
  const std::string harvested = "held " + std::to_string(count) + " of " + std::to_string(count);
  std::vector<double> polls, enqueues;
  const auto started = Clock::now();
  bool done = false;
  while (!done && Clock::now() - started < harvest_bound()) {
    auto round = traffic_round(relay);
    polls.push_back(round.poll_ms);
    enqueues.push_back(round.enqueue_ms);
    done = relay.says(harvested, std::chrono::milliseconds(20));
  }
  const std::chrono::duration<double> took = Clock::now() - started;
  ASSERT_TRUE(done) << relay.process.out().substr(
      relay.process.out().size() > 4000 ? relay.process.out().size() - 4000 : 0);
  const auto held_longest = relay.metric("descriptor_harvest_lock_max_micros");
  ASSERT_TRUE(held_longest);
  const auto cache_held_longest = relay.metric("descriptor_harvest_cache_lock_max_micros");
  ASSERT_TRUE(cache_held_longest);
  std::printf(
      "[scale] %zu members, descriptors body %zu bytes: harvested within %.1f s; %zu "
      "rounds during it, poll median %.2f ms (quiet %.2f ms), enqueue median %.2f ms "
      "(quiet %.2f ms), slowest %.1f ms; the writer held at most %.1f ms, the descriptor "
      "cache's writer at most %.1f ms\n",
      count, body.size(), took.count(), polls.size(), median_ms(polls), median_ms(quiet_polls),
      median_ms(enqueues), median_ms(quiet_enqueues), *std::ranges::max_element(enqueues),
      double(*held_longest) / 1000, double(*cache_held_longest) / 1000);
  // Mail waits for no harvest: a poll held up behind the harvest's writes would take their
  // holds' milliseconds at the median. The harvest's own work shares the machine's cores with
  // the relay's answers, which on two busy cores alone takes a sub-millisecond poll past twice
  // its quiet time; a few milliseconds more stand for that.
  EXPECT_LE(median_ms(polls), 2 * median_ms(quiet_polls) + kSharedCoresMs);
  // One hold writes for kLockHoldWrites and commits: a few milliseconds here, where the whole
  // cache rewritten as one value took seconds; a second leaves room for a loaded machine.
  EXPECT_LT(*held_longest, 1'000'000);

  // The next pass holds every anchored descriptor: it asks the gateway for none. A pass reads
  // the roster v2 first, so two more reads of it mean that one whole pass went by.
  const size_t asked = requests_of("/network/roster/descriptors");
  const size_t rosters = requests_of("/network/roster/v2");
  const auto waited = Clock::now();
  while (requests_of("/network/roster/v2") < rosters + 2 && Clock::now() - waited < seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(requests_of("/network/roster/v2"), rosters + 2);
  EXPECT_EQ(requests_of("/network/roster/descriptors"), asked);
}

}  // namespace
}  // namespace e2e
