/*
 * Exercises the acknowledgement helpers, mostly against fake relays that record the requests they
 * receive. The first tests check the removal of repeats and the per-slot table without a relay,
 * the next ones a single acknowledgement and its errors, and the `FanOut` fixture sends what a
 * prepared round leaves missing. The timing tests compare elapsed time with the fan-out deadline,
 * using bounds that tell one reason for returning from another.
 */
#include "messenger_app/acks/mailbox_acks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "json/codec.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_relay_client/testing/slow_answers.h"
#include "own_mailbox.h"

namespace messenger_app::messaging {
namespace {

namespace proto = messenger_relay_protocol;
namespace rc = messenger_relay_client;
using messenger_app::testing::kOwnMailbox;
using messenger_app::testing::kOwnMailboxOwner;
using rc::RelayClientError;
using rc::testing::FakeAnswer;
using rc::testing::FakeRelay;
using Ids = std::vector<std::string>;
using Outcome = base::Result<Ids, RelayClientError>;

const FakeAnswer kAcked{200, R"({"acked":1})"};

Outcome failed() { return base::fail(RelayClientError{RelayClientError::Kind::RelayUnavailable}); }

// Checks the path, then parses the body, so tests compare a decoded request and not JSON text.
proto::AckRequest sent(const rc::testing::SeenRequest& seen) {
  EXPECT_EQ(seen.path, "/v1/mailbox/ack");
  return MUST(wire_json::from_json<proto::AckRequest>(seen.body));
}

TEST(OwnAcks, RepeatsGoAndTheFirstPlaceStays) {
  EXPECT_EQ(own_acks(Ids{}), Ids{});
  EXPECT_EQ(own_acks(Ids{"b", "a", "b", "c", "a"}), (Ids{"b", "a", "c"}));
  EXPECT_EQ(own_acks(Ids{"x", "x", "x"}), Ids{"x"});
}

TEST(AckRoundTable, WhatEachRelayMisses) {
  // Relay 0 took {a, b}, relay 1 {b, c}; relay 2's own acknowledgement failed.
  AckRound round(3);
  round.note(0, Ids{"a", "b"});
  round.note(1, Ids{"b", "c"});
  round.note(2, failed());
  // b is noted by two relays but keeps its first place, so relay 1 adds only c.
  EXPECT_EQ(round.ids(), (Ids{"a", "b", "c"}));
  EXPECT_EQ(round.missing_on(0), Ids{"c"});
  EXPECT_EQ(round.missing_on(1), Ids{"a"});
  EXPECT_EQ(round.missing_on(2), (Ids{"a", "b", "c"}));
  // A slot beyond the round misses everything, and what it notes still joins the pass.
  round.note(7, Ids{"d"});
  EXPECT_EQ(round.ids(), (Ids{"a", "b", "c", "d"}));
  EXPECT_EQ(round.missing_on(7), (Ids{"a", "b", "c", "d"}));
  // d is missing at slot 0 too, since slot 7 put it in the pass's list and in no slot's set.
  EXPECT_EQ(round.missing_on(0), (Ids{"c", "d"}));
}

TEST(AckOwnOn, OneRequestForTheDistinctIdsAndNoneForNoIds) {
  FakeRelay relay(kAcked);
  auto none = ack_own_on(relay.client(), kOwnMailbox, kOwnMailboxOwner, Ids{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(relay.requests().empty());

  auto repeats = ack_own_on(relay.client(), kOwnMailbox, kOwnMailboxOwner, Ids{"x", "x", "x"});
  ASSERT_TRUE(repeats);
  EXPECT_EQ(*repeats, Ids{"x"});
  EXPECT_EQ(sent(relay.only_request()),
            (proto::AckRequest{std::string(kOwnMailbox), kOwnMailboxOwner, {"x"}}));
}

TEST(AckOwnOn, RefusalsAndUnreadableAnswersAreTheRelaysErrors) {
  struct Case {
    FakeAnswer answer;
    RelayClientError::Kind kind;
  };
  // A 200 status alone is not success: a body that does not parse becomes Malformed.
  const Case cases[] = {
      {{403, R"({"error":"unauthorized"})"}, RelayClientError::Kind::Unauthorized},
      {{200, "not json"}, RelayClientError::Kind::Malformed},
      {{.raw = ""}, RelayClientError::Kind::RelayUnavailable},
  };
  for (const Case& c : cases) {
    FakeRelay relay(c.answer);
    auto outcome = ack_own_on(relay.client(), kOwnMailbox, kOwnMailboxOwner, Ids{"a"});
    ASSERT_FALSE(outcome) << c.answer.status;
    EXPECT_EQ(outcome.error().kind(), c.kind) << c.answer.status;
  }
}

class FanOut : public ::testing::Test {
 protected:
  // Relay 0 took {a, b}, relay 1 {b, c}, relay 2 nothing.
  FanOut() : round_(3) {
    round_.note(0, Ids{"a", "b"});
    round_.note(1, Ids{"b", "c"});
  }
  // A null pointer becomes an empty slot instead of being skipped, so the relays after it keep
  // their slot numbers.
  std::vector<std::optional<rc::RelayClient>> clients_of(std::vector<const FakeRelay*> relays) {
    std::vector<std::optional<rc::RelayClient>> clients;
    for (const FakeRelay* relay : relays) {
      clients.push_back(relay ? std::optional(relay->client()) : std::nullopt);
    }
    return clients;
  }

  AckRound round_;
};

TEST_F(FanOut, EachRelayIsSentWhatItMisses) {
  FakeRelay r0(kAcked), r1(FakeAnswer{500, ""}), r2(kAcked);
  // The temporary client list lives until the end of this statement, which covers the whole
  // blocking call. Relay 1's 500 answer must not keep the others from getting their requests.
  fan_out_acks(clients_of({&r0, &r1, &r2}), kOwnMailbox, kOwnMailboxOwner, round_);
  EXPECT_EQ(sent(r0.only_request()).envelope_ids, Ids{"c"});
  EXPECT_EQ(sent(r1.only_request()).envelope_ids, Ids{"a"});
  EXPECT_EQ(sent(r2.only_request()).envelope_ids, (Ids{"a", "b", "c"}));
  EXPECT_EQ(sent(r2.only_request()).owner_token, kOwnMailboxOwner);
}

TEST_F(FanOut, AbsentSlotsAndSlotsMissingNothingGetNoRequest) {
  AckRound everywhere(2);
  everywhere.note(0, Ids{"a"});
  everywhere.note(1, Ids{"a"});
  FakeRelay r0(kAcked), r1(kAcked);
  const auto started = std::chrono::steady_clock::now();
  fan_out_acks(clients_of({&r0, &r1}), kOwnMailbox, kOwnMailboxOwner, everywhere);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kAckFanOutDeadline / 2);  // no wait at all
  EXPECT_TRUE(r0.requests().empty());
  EXPECT_TRUE(r1.requests().empty());

  FakeRelay r2(kAcked);
  // With slots 0 and 1 absent, r2 still gets slot 2's list: the index counts, not the position
  // among the present relays.
  fan_out_acks(clients_of({nullptr, nullptr, &r2}), kOwnMailbox, kOwnMailboxOwner, round_);
  EXPECT_EQ(sent(r2.only_request()).envelope_ids, (Ids{"a", "b", "c"}));
}

// A relay that never answers holds the pass to the deadline when alone, and beside one that
// answered only the transport's hedge.
TEST_F(FanOut, ARelayThatNeverAnswersHoldsThePassNoLongerThanTheDeadline) {
  // Longer than the 3-second deadline, so a return near 3 seconds comes from the deadline and not
  // from the late answer.
  constexpr std::chrono::milliseconds kSilence{8'000};
  rc::testing::SlowAnswer slow;
  FakeRelay silent(slow.route(kAcked, kSilence)), answering(kAcked);
  auto started = std::chrono::steady_clock::now();
  fan_out_acks(clients_of({&answering, &silent}), kOwnMailbox, kOwnMailboxOwner, round_);
  auto took = std::chrono::steady_clock::now() - started;
  const auto hedge = answering.client().hedge();
  // The lower bound shows that the silent relay was still given the hedge; the 100 ms are
  // tolerance.
  EXPECT_GE(took, hedge - std::chrono::milliseconds(100));
  EXPECT_LT(took, kAckFanOutDeadline);  // not waiting for the silent relay
  EXPECT_EQ(sent(answering.only_request()).envelope_ids, Ids{"c"});

  started = std::chrono::steady_clock::now();
  // Slot 0 is absent now, so no other relay's answer can shorten the wait, and the silent relay
  // still misses a.
  fan_out_acks(clients_of({nullptr, &silent}), kOwnMailbox, kOwnMailboxOwner, round_);
  took = std::chrono::steady_clock::now() - started;
  slow.let_go();
  EXPECT_GE(took, kAckFanOutDeadline - std::chrono::milliseconds(100));
  // The limit is (3 + 8) / 2 = 5.5 seconds, halfway between the deadline and the late answer.
  EXPECT_LT(took, (kAckFanOutDeadline + kSilence) / 2);
}

TEST_F(FanOut, TheCallersStopEndsTheWait) {
  std::stop_source stop;
  FakeRelay silent(kAcked);
  // The stop is raised from the relay's first request, so it comes after the fan-out has started
  // and not before anything was sent.
  silent.stop_at_request(1, [&] { stop.request_stop(); });
  const auto started = std::chrono::steady_clock::now();
  fan_out_acks(clients_of({&silent}), kOwnMailbox, kOwnMailboxOwner, round_, stop.get_token());
  // Half of the deadline is 1.5 seconds, so passing means that the stop and not the deadline ended
  // the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kAckFanOutDeadline / 2);
  EXPECT_EQ(silent.requests().size(), 1u);
}

}  // namespace
}  // namespace messenger_app::messaging
