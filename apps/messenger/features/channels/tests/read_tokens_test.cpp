// Channel read tokens: the derivations frozen from b3sum, the reader's ladder and its order, the
// two per-channel records, and the owner's daily upkeep against scripted relays.
#include "messenger_app/channels/read_tokens.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "channel_fixture.h"
#include "json/codec.h"
#include "messenger_app/channels/channel_record.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_relay_protocol/tokens.h"
#include "messenger_store/kv.h"

namespace messenger_app::channels {
namespace {

namespace t = messenger_app::testing;
using messaging::MessagingError;
using messenger_relay_client::RelayClient;
using Kind = messenger_relay_client::RelayClientError::Kind;
using t::kChannelDay;
using t::kChannelKey;
using t::kChannelSignPriv;

// Builds a new key at each call. The length is fixed at 32, so kChannelKey must hold at least that
// many bytes.
ChannelKey key() { return ChannelKey(kChannelKey.data(), 32); }

std::string hex(base::ByteView bytes) { return base::to_hex(bytes); }

// b3sum of the labelled inputs.
TEST(ChannelReadTokens, DerivationsMatchTheLabelledHashes) {
  // The mailbox name has 32 hex digits, 16 bytes, while the tokens below have 32 bytes. Owner and
  // readers derive these values separately, so a changed label or input would leave them with
  // different mailboxes or tokens.
  EXPECT_EQ(channel_mailbox(key()), "chan:8e31b916696966916c0decf4148d6382");
  EXPECT_EQ(hex(channel_owner_token(kChannelSignPriv)),
            "43b7117a517ce941e6bd3dfb450a75a64f718e57daf5ff886a9e3c104a3bf23a");
  // The owner token takes a signing key of any length; five bytes are hashed as they are.
  EXPECT_EQ(hex(channel_owner_token(base::Bytes{1, 2, 3, 4, 5})),
            "d6504c4a389877e293574ccd630fbfb9168edce6fef42d4338cdc4d1b2bd9d3d");
  EXPECT_EQ(hex(read_token(key(), 0)),
            "f044245c04bf83d87c909202d014056f8fa837573c582bd9b50154efd6fedabb");
  EXPECT_EQ(hex(read_token(key(), 20000)),
            "f47dd1b99b114f1d7771bd3e2ec65b919ca920d85e3e130a982d8a93fa35228f");
  EXPECT_EQ(hex(read_token(key(), 20001)),
            "3eb470290fd0a1753b565a74d8c587f3975f24324e9adb63d38d8ea3dc5dcd97");
  EXPECT_EQ(hex(read_token_v1(key())),
            "bcf2ac5474507c1f362fee838689baf4f2d479f1da7d271220da9bf24b4ce86f");
  EXPECT_EQ(step_token(key(), ReadTokenStep::of_day(20000)), read_token(key(), 20000));
  EXPECT_EQ(step_token(key(), ReadTokenStep::v1()), read_token_v1(key()));
  // Days are whole multiples of 86,400,000 ms, rounded down: 259,199,999 is still day 2 and
  // 259,200,000 begins day 3.
  EXPECT_EQ(day_of(86'400'000 * 3 - 1), 2u);
  EXPECT_EQ(day_of(86'400'000 * 3), 3u);
}

TEST(ChannelReadTokens, LadderStartsWithTheRememberedStep) {
  using S = ReadTokenStep;
  using Steps = std::vector<S>;
  // Day 0 has no yesterday. Subtracting one from the unsigned day would wrap to a huge number, so
  // that step is left out.
  EXPECT_EQ(read_token_ladder_steps(0), (Steps{S::of_day(0), S::v1()}));
  struct Case {
    std::optional<S> remembered;
    Steps order;
  };
  // A remembered step moves to the front only if it belongs to today's ladder, and the rest keep
  // their order. At day 100, a remembered 97 or 101 is in no step and changes nothing, so an old
  // record cannot add a fourth request.
  const Case cases[] = {
      {std::nullopt, {S::of_day(100), S::of_day(99), S::v1()}},
      {S::of_day(100), {S::of_day(100), S::of_day(99), S::v1()}},
      {S::of_day(99), {S::of_day(99), S::of_day(100), S::v1()}},
      {S::v1(), {S::v1(), S::of_day(100), S::of_day(99)}},
      {S::of_day(97), {S::of_day(100), S::of_day(99), S::v1()}},
      {S::of_day(101), {S::of_day(100), S::of_day(99), S::v1()}},
  };
  for (const Case& c : cases) {
    // A step without an epoch is the v1 step.
    SCOPED_TRACE(c.remembered ? (c.remembered->epoch ? std::to_string(*c.remembered->epoch) : "v1")
                              : "none");
    EXPECT_EQ(ordered_ladder_steps(c.remembered, 100), c.order);
  }
}

class ChannelTokenRecords : public ::testing::Test {
 protected:
  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
};

TEST_F(ChannelTokenRecords, StepRecordReadsOnlyItsTwoForms) {
  // 0x0102 has two different bytes, which shows the byte order: a leading 1 for a day, then the
  // day in eight bytes, highest first.
  remember_ladder_step(db_, "c", ReadTokenStep::of_day(0x0102));
  EXPECT_EQ(messenger_store::get_blob(db_, "chan:readtok:step:c"),
            (base::Bytes{1, 0, 0, 0, 0, 0, 0, 1, 2}));
  EXPECT_EQ(remembered_ladder_step(db_, "c"), ReadTokenStep::of_day(0x0102));
  remember_ladder_step(db_, "c", ReadTokenStep::v1());
  EXPECT_EQ(messenger_store::get_blob(db_, "chan:readtok:step:c"), base::Bytes(9, 0));

  struct Case {
    base::Bytes stored;
    std::optional<ReadTokenStep> read;
  };
  // With a leading 0 the other eight bytes are ignored, so the first case reads as v1. An unknown
  // leading byte, or a length other than nine, reads as nothing remembered.
  const Case cases[] = {
      {{0, 1, 2, 3, 4, 5, 6, 7, 8}, ReadTokenStep::v1()},
      {{2, 0, 0, 0, 0, 0, 0, 0, 1}, std::nullopt},
      {{1, 0, 0, 0, 0, 0, 0, 1}, std::nullopt},
      {{1, 0, 0, 0, 0, 0, 0, 0, 1, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.stored));
    t::put(db_, "chan:readtok:step:c", c.stored);
    EXPECT_EQ(remembered_ladder_step(db_, "c"), c.read);
  }
  EXPECT_EQ(remembered_ladder_step(db_, "other"), std::nullopt);

  // A step that cannot be written is forgotten quietly.
  t::refuse_kv_writes(db_, "chan:readtok:step:%");
  // Uses "d" because "c" already has a record, which would hide a failed write. Nothing is
  // returned to the caller: the step only saves requests, and without it a poll starts from the
  // default order.
  remember_ladder_step(db_, "d", ReadTokenStep::v1());
  EXPECT_EQ(remembered_ladder_step(db_, "d"), std::nullopt);
}

TEST_F(ChannelTokenRecords, EpochRecordIsEightBytes) {
  EXPECT_EQ(issued_read_token_epoch(db_, "c"), std::nullopt);
  MUST(remember_read_token_epoch(db_, "c", 20000));
  // 20000 is 0x4e20. There is no leading form byte as in the step record, so the two formats must
  // not be mixed up.
  EXPECT_EQ(messenger_store::get_blob(db_, "chan:readtok:epoch:c"),
            (base::Bytes{0, 0, 0, 0, 0, 0, 0x4e, 0x20}));
  EXPECT_EQ(issued_read_token_epoch(db_, "c"), 20000u);
  // The same number in two bytes is not read as 20000 but as no epoch.
  t::put(db_, "chan:readtok:epoch:c", base::Bytes{0x4e, 0x20});
  EXPECT_EQ(issued_read_token_epoch(db_, "c"), std::nullopt);
}

class ChannelUpkeep : public ::testing::Test {
 protected:
  void SetUp() override { write_record(true, kChannelKey); }
  // is_owner stays false in every record written here, so what lets the upkeep issue tokens is the
  // signing key and not that flag.
  void write_record(bool with_priv, const base::Bytes& chan_key) {
    ChannelRecord record{.channel_id = "c",
                         .name = "Канал",
                         .sign_pub = {},
                         .sign_priv = {},
                         .chan_key = base::SecretBytes(chan_key),
                         .is_owner = false,
                         .created_at = 1};
    if (with_priv) record.sign_priv = base::SecretBytes(kChannelSignPriv);
    t::put(db_, meta_key("c"), base::as_bytes(wire_json::to_json(record)));
  }
  void relays(std::initializer_list<int> statuses) {
    // Both lists are rebuilt together so that relays_[i] is the server behind clients_[i]. The
    // relays are new, so their request counts start again at zero.
    relays_.clear();
    clients_.clear();
    for (int status : statuses) {
      relays_.push_back(std::make_unique<t::ScriptedRelay>(status, "{}"));
      clients_.push_back(RelayClient::with_transport(relays_.back()->base(), {}).value());
    }
  }
  // True means that a token was issued, false that there was nothing to do, and an error that
  // issuing failed.
  messaging::Result<bool> upkeep(uint64_t day = kChannelDay) {
    return channel_read_token_upkeep_at(db_, clients_, "c", day);
  }
  int requests() {
    int n = 0;
    for (const auto& relay : relays_) n += relay->requests();
    return n;
  }

  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
  t::ScriptedRelays relays_;
  std::vector<RelayClient> clients_;
};

TEST_F(ChannelUpkeep, IssuesTheDaysTokenOnceADayToEveryRelay) {
  // One acceptance among the three is enough for success, and the failing first relay does not end
  // the round: each one gets exactly one request.
  relays({500, 200, 401});
  EXPECT_EQ(MUST(upkeep()), true);
  EXPECT_EQ(issued_read_token_epoch(db_, "c"), kChannelDay);
  for (const auto& relay : relays_) {
    ASSERT_EQ(relay->requests(), 1);
    const auto request = relay->received().front();
    EXPECT_TRUE(request.head.starts_with("POST /v1/mailbox/read_token ")) << request.head;
    auto body =
        MUST(wire_json::from_json<messenger_relay_protocol::SetReadTokenRequestV2>(request.body));
    EXPECT_EQ(body.mailbox, channel_mailbox(key()));
    EXPECT_EQ(body.owner_token, channel_owner_token(kChannelSignPriv));
    EXPECT_EQ(body.read_token, read_token(key(), kChannelDay));
    // Two epochs match the reader's ladder, which tries today's token and then yesterday's.
    EXPECT_EQ(body.read_token_epochs, 2u);
  }
  // The same day again costs nothing; the next day issues again, and so does a clock set back.
  EXPECT_EQ(MUST(upkeep()), false);
  EXPECT_EQ(requests(), 3);
  EXPECT_EQ(MUST(upkeep(kChannelDay + 1)), true);
  // The recorded day is compared for equality. If a later recorded day counted as done, a clock
  // once set ahead would stop issuing until that day came.
  EXPECT_EQ(MUST(upkeep(kChannelDay)), true);
  // Three rounds that issued, with three relays each; the repeated day added none.
  EXPECT_EQ(requests(), 9);
  EXPECT_EQ(issued_read_token_epoch(db_, "c"), kChannelDay);
}

TEST_F(ChannelUpkeep, EveryRelayRefusingGivesTheLastError) {
  relays({429, 404});
  auto refused = upkeep();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MessagingError::relay(Kind::NotFound));
  // The day is recorded only after some relay accepted it. Recording it earlier would make the
  // next upkeep return false, and readers would have no token for the day.
  EXPECT_EQ(issued_read_token_epoch(db_, "c"), std::nullopt);
  // A day that no relay took is tried again.
  relays({200});
  EXPECT_EQ(MUST(upkeep()), true);
}

TEST_F(ChannelUpkeep, DayThatCannotBeStoredIsIssuedAgain) {
  relays({200});
  t::refuse_kv_writes(db_, "chan:readtok:epoch:%");
  // The relay has the token, so a failed write of the epoch is not reported as an error. The cost
  // is one more request at the next call, since nothing says the day is done.
  EXPECT_EQ(MUST(upkeep()), true);
  EXPECT_EQ(MUST(upkeep()), true);
  EXPECT_EQ(requests(), 2);
}

TEST_F(ChannelUpkeep, OnlyTheHolderOfTheSigningKeyIssues) {
  relays({200});
  struct Case {
    std::string_view name;
    bool with_priv;
    base::Bytes chan_key;
    std::optional<bool> issued;  // none: refused
    MessagingError error = MessagingError::Kind::Store;
  };
  // A reader with a bad channel key still gets false and not Crypto: the signing key is looked for
  // before the channel key is measured. The default error is not compared in rows that expect a
  // value.
  const Case cases[] = {
      {"a reader", false, kChannelKey, false},
      {"a reader with a bad key", false, t::byte_range(31), false},
      {"a channel key of 31 bytes", true, t::byte_range(31), std::nullopt,
       MessagingError::Kind::Crypto},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_record(c.with_priv, c.chan_key);
    auto result = upkeep();
    if (c.issued) {
      EXPECT_EQ(MUST(std::move(result)), *c.issued);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
  EXPECT_EQ(requests(), 0);

  // A channel without a record is an error, unlike a reader's record, which gives a plain false.
  auto absent = channel_read_token_upkeep_at(db_, clients_, "absent", kChannelDay);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), MessagingError(MessagingError::Kind::Store));

  // The last case left a channel key of 31 bytes, which would fail with Crypto before the empty
  // relay list mattered.
  write_record(true, kChannelKey);
  // No relays at all is an error of its own; returning success would suggest that the day's token
  // had been issued.
  auto none = channel_read_token_upkeep_at(db_, {}, "c", kChannelDay);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), MessagingError::relay(Kind::ProxyRequired));
}

TEST_F(ChannelUpkeep, StopAsksNoFurtherRelay) {
  relays({200, 200});
  std::stop_source stop;
  relays_[0]->before_answer([&] { stop.request_stop(); });
  EXPECT_FALSE(channel_read_token_upkeep_at(db_, clients_, "c", kChannelDay, stop.get_token()));
  EXPECT_EQ(relays_[1]->requests(), 0);
  // The first relay took the token, but a stopped round does not record the day, so the next
  // upkeep asks all relays again, including the one that was not reached.
  EXPECT_EQ(issued_read_token_epoch(db_, "c"), std::nullopt);
}

}  // namespace
}  // namespace messenger_app::channels
