// The core's anchor descriptor harvest, which the chain-first walk and the handshake after a
// relay list's adoption ask through, against loopback relays over plain HTTP and pinned TLS, with
// a short base pause: what each kind of answer costs in asks, and what the harvest says of it.
#include "messenger_app/first_contact/anchor_harvest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/testing/byte_fixtures.h"
#include "core_crypto/testing/fixed_keys.h"
#include "http/testing/certificates.h"
#include "http/testing/loopback_server.h"
#include "json/codec.h"
#include "messenger_app/first_contact/testing/loopback_anchor.h"
#include "messenger_registration/descriptor.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_app::first_contact {
namespace {

using namespace std::chrono_literals;
using messenger_relay_client::TransportConfig;
using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::FakeRelay;
using messenger_relay_client::testing::SeenRequest;
namespace ht = http::testing;
namespace descriptor = messenger_registration::descriptor;
using testing::Anchor;

// Up to four asks with pauses of 1, 2 and 4 ms between them, so an anchor that fails every time
// adds about 7 ms of waiting.
const DescriptorRetry kShortPasses{1ms, 4};

// A JSON list of one signed relay descriptor, its relay key made from `seed`.
std::string descriptor_list(uint8_t seed) {
  // The seed settles the key, label and address, so lists made from different seeds differ and a
  // test can tell whose answer it got.
  auto key = core_crypto::testing::filled_key(seed);
  descriptor::RelayDescriptor record;
  const auto& pub = key.public_key_bytes();
  record.relay_pubkey.assign(pub.begin(), pub.end());
  record.endpoint.label = "relay-" + std::to_string(seed);
  record.endpoint.https = "https://relay" + std::to_string(seed) + ".test";
  auto signed_record =
      MUST(descriptor::SignedRelayDescriptor::sign_with(record, 1, 5000, std::nullopt, key));
  return wire_json::to_json(std::vector{signed_record});
}

using base::testing::bytes;

// Answers the n-th request (from 1) with answers[n - 1], the last one repeated.
FakeRelay::Route in_turn(std::vector<FakeAnswer> answers) {
  // The counter sits behind a shared_ptr so that copies of the returned route go on counting
  // together. It is atomic because requests are served on other threads than the test's.
  auto asked = std::make_shared<std::atomic<size_t>>(0);
  return [answers = std::move(answers), asked](const SeenRequest&) {
    // fetch_add gives the value before the increment, so the first request takes index 0.
    size_t n = asked->fetch_add(1);
    // With four answers the fifth request has n = 4 and takes index 3 again. The list must not be
    // empty, since size() - 1 would wrap around.
    return answers[std::min(n, answers.size() - 1)];
  };
}

http::Client shared_client(std::chrono::milliseconds request_timeout = 5s) {
  return MUST(http::Client::create({.request_timeout = request_timeout}));
}

// Fills in the arguments most cases leave alone. An empty optional means the harvest was stopped;
// a harvest that found nothing is still a value, with its misses listed.
std::optional<DescriptorHarvest> harvest(const http::Client& client, std::span<const BasePin> pins,
                                         std::vector<std::string> bases,
                                         const TransportConfig& transport = {},
                                         const DescriptorRetry& retry = kShortPasses,
                                         std::stop_token stop = {}) {
  return harvest_anchor_descriptors(client, pins, bases, transport, retry, stop);
}

// Runs each case over plain HTTP and over pinned TLS and expects the same cost and wording from
// both. A 503 or an empty list is worth another pass, while a 404 or an oversized body settles the
// anchor after one ask.
TEST(AnchorDescriptorHarvest, EachAnswerCostsItsAsksPlainAndPinned) {
  const std::string list = descriptor_list(1);
  // Spaces before a JSON value are legal, so padding changes the size and not the meaning. Here
  // big + list is exactly kDescriptorBodyCap bytes and must be accepted; one more space in front
  // puts it one byte over.
  const std::string big(kDescriptorBodyCap - list.size(), ' ');
  struct Case {
    const char* name;
    std::vector<FakeAnswer> answers;
    size_t asked;
    std::optional<std::string> found;
    std::optional<DescriptorMiss> miss;  // its anchor filled in below
  } cases[] = {
      {"503 three times, then descriptors",
       {{.status = 503}, {.status = 503}, {.status = 503}, {.body = list}},
       4,
       list,
       std::nullopt},
      {"503 every time",
       {{.status = 503, .body = "busy"}},
       4,
       std::nullopt,
       DescriptorMiss{"", "ответил 503 «busy»", 4}},
      {"404",
       {{.status = 404, .body = "no such route"}},
       1,
       std::nullopt,
       DescriptorMiss{"", "ответил 404 «no such route»", 1}},
      {"an empty list, then descriptors", {{.body = "[]"}, {.body = list}}, 2, list, std::nullopt},
      {"descriptors of exactly 8 MiB", {{.body = big + list}}, 1, big + list, std::nullopt},
      {"8 MiB + 1",
       {{.body = " " + big + list}},
       1,
       std::nullopt,
       DescriptorMiss{"", std::string(kSourceBodyTooLarge), 1}},
  };
  const auto client = shared_client();
  for (bool pinned : {false, true}) {
    for (const auto& c : cases) {
      // Built anew for each case, so both the request count and the turn of the answers start from
      // zero.
      Anchor anchor(in_turn(c.answers), pinned);
      const std::string base = anchor.relay.base();
      auto result = harvest(client, anchor.pins(), {base});
      ASSERT_TRUE(result) << c.name;
      // Two different counts: the anchor counts requests, the harvest counts anchors. In the first
      // case the anchor sees 4 requests while result->asked stays 1.
      EXPECT_EQ(anchor.asked(), c.asked) << c.name << (pinned ? " (pinned)" : "");
      EXPECT_EQ(result->asked, 1u);
      EXPECT_EQ(result->found,
                c.found ? std::vector<base::Bytes>{bytes(*c.found)} : std::vector<base::Bytes>{})
          << c.name;
      std::vector<DescriptorMiss> misses;
      // The relay's address is known only once it is running, so the table leaves the anchor's
      // name blank and it is set here.
      if (c.miss) misses.push_back({base, c.miss->reason, c.miss->attempts});
      EXPECT_EQ(result->misses, misses) << c.name << (pinned ? " (pinned)" : "");
      for (const auto& request : anchor.relay.requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/v1/roster/descriptors");
      }
    }
  }
}

TEST(AnchorDescriptorHarvest, ARefusedConnectionIsAskedInEveryPassAndATimeOutOnce) {
  std::string closed;
  {
    // The server lives just long enough to be given a port. Once the scope ends nothing listens
    // there, so connecting to the saved address is refused.
    ht::LoopbackServer gone([](ht::Connection&) {});
    closed = gone.base();
  }
  // Takes the request and holds the connection open without answering, so the client's own time
  // limit has to end the ask.
  FakeRelay silent(FakeAnswer{.raw = "", .hold_open = true});
  // The short limit keeps the test quick: one time-out costs 300 ms, where four passes would cost
  // 1.2 s.
  auto result = harvest(shared_client(300ms), {}, {closed, silent.base()});
  ASSERT_TRUE(result);
  EXPECT_EQ(silent.requests().size(), 1u);
  // The last field is the number of attempts: 4 for the refused connection, which fails fast and
  // is asked in each pass, and 1 for the time-out, which is final.
  EXPECT_EQ(result->misses,
            (std::vector<DescriptorMiss>{
                {closed, "не ответил: connection failed", 4},
                {silent.base(),
                 "не ответил за срок запроса (timed out); второй раз столько не ждём", 1}}));
}

TEST(AnchorDescriptorHarvest, AnUnbuildablePinnedClientIsAFinalMissWithoutARequest) {
  const std::string list = descriptor_list(2);
  Anchor pinned(in_turn({{.body = list}}), true);
  Anchor plain(in_turn({{.body = list}}));
  TransportConfig proxy_required;
  // A proxy is demanded but none is given, so no client can be built for the pinned anchor. The
  // plain anchor is still reached, because it goes through the shared client that already exists.
  proxy_required.proxy_required = true;
  // The shared client would reach the pinned anchor's port; it is not used for it.
  auto result = harvest(shared_client(), pinned.pins(), {pinned.relay.base(), plain.relay.base()},
                        proxy_required);
  ASSERT_TRUE(result);
  EXPECT_EQ(pinned.asked(), 0u);
  // Counts connections and not requests: zero shows that the pinned anchor's port was not even
  // opened.
  EXPECT_EQ(pinned.relay.accepted(), 0);
  EXPECT_EQ(result->found, std::vector<base::Bytes>{bytes(list)});
  EXPECT_EQ(result->misses,
            (std::vector<DescriptorMiss>{{pinned.relay.base(), std::string(kNoPinnedClient), 1}}));
}

TEST(AnchorDescriptorHarvest, AnswersKeepBaseOrderWhateverPassTheyCameIn) {
  const std::string first = descriptor_list(3);
  const std::string second = descriptor_list(4);
  // Its body arrives in the third pass, after early has answered in the first. If answers were
  // kept in order of arrival, second would stand before first.
  Anchor late(in_turn({{.status = 503}, {.status = 429}, {.body = first}}), true);
  Anchor refusing(in_turn({{.status = 403}}));
  Anchor early(in_turn({{.body = second}}));
  // Pins for one anchor only, so a single harvest mixes pinned and plain anchors.
  std::vector<BasePin> pins = late.pins();
  auto result = harvest(shared_client(), pins,
                        {late.relay.base(), refusing.relay.base(), early.relay.base()});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->found, (std::vector<base::Bytes>{bytes(first), bytes(second)}));
  EXPECT_EQ(result->misses,
            (std::vector<DescriptorMiss>{{refusing.relay.base(), "ответил 403", 1}}));
  EXPECT_EQ(result->asked, 3u);
  // One ask each for the 503, the 429 and the body. An anchor that has answered is left out of
  // later passes, hence the single ask of early.
  EXPECT_EQ(late.asked(), 3u);
  EXPECT_EQ(early.asked(), 1u);
}

TEST(AnchorDescriptorHarvest, NoAnchorsAndNoPassesAreStillOneHarvest) {
  // A pause of an hour would show: neither case may wait at all.
  const DescriptorRetry slow{1h, 0};
  auto none = harvest(shared_client(), {}, {}, {}, {1h, 4});
  // With no bases the result is an empty harvest and not an empty optional, which is kept for a
  // stop.
  EXPECT_EQ(none, DescriptorHarvest{});

  Anchor busy(in_turn({{.status = 503}}));
  auto once = harvest(shared_client(), {}, {busy.relay.base()}, {}, slow);
  ASSERT_TRUE(once);
  EXPECT_EQ(busy.asked(), 1u);
  EXPECT_EQ(once->misses, (std::vector<DescriptorMiss>{{busy.relay.base(), "ответил 503", 1}}));
}

TEST(AnchorDescriptorHarvest, AStopEndsTheHarvestAtOnceWithNothing) {
  // In a request: the relay raises the stop and never answers.
  {
    // Declared before the anchor so that it outlives the relay, whose callback holds a reference
    // to it.
    std::stop_source stop;
    Anchor anchor(in_turn({{.status = 503}}));
    anchor.relay.stop_at_request(1, [&] { stop.request_stop(); });
    EXPECT_EQ(
        harvest(shared_client(), {}, {anchor.relay.base()}, {}, kShortPasses, stop.get_token()),
        std::nullopt);
  }
  // In the pause before the second pass, which would last an hour.
  {
    std::stop_source stop;
    Anchor anchor(in_turn({{.status = 503}}));
    // Waits for the first ask to be seen, then a little longer so that the harvest has gone into
    // its pause. Being declared last, the thread is joined before the anchor and the stop source
    // are destroyed.
    std::jthread raiser([&] {
      while (anchor.asked() == 0) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(20ms);
      stop.request_stop();
    });
    // If the pause did not listen to the stop, this call would hang for an hour and not just fail.
    EXPECT_EQ(harvest(shared_client(), {}, {anchor.relay.base()}, {}, {1h, 4}, stop.get_token()),
              std::nullopt);
    // The stop must end the harvest without one last pass.
    EXPECT_EQ(anchor.asked(), 1u);
  }
}

}  // namespace
}  // namespace messenger_app::first_contact
