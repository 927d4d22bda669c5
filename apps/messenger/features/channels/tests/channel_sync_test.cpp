// Channel sync against scripted relays: the reader's walk down the ladder of read tokens on one
// relay, the post check of each fetched envelope, and how a sync across relays counts, skips and
// fails.
#include <gtest/gtest.h>

#include "channel_jobs_fixture.h"
#include "json/codec.h"
#include "messenger_app/channels/channel_jobs.h"
#include "messenger_app/channels/channel_record.h"
#include "messenger_app/channels/read_tokens.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/chats.h"

namespace messenger_app::channels {
namespace {

namespace t = messenger_app::testing;
namespace proto = messenger_relay_protocol;
using messaging::MessagingError;
using Kind = messenger_relay_client::RelayClientError::Kind;
using t::ChannelJobs;
using t::envelope;
using t::frame;
using t::kChannelDay;
using t::kChannelKey;
using t::key_of;
using t::post_bytes;
using t::PostShape;

// Serves both as a foreign signing key and as a foreign sealing key in the post check.
const base::Bytes kOtherPriv = t::byte_range(32, 0x80);

TEST_F(ChannelJobs, LadderWalksDownAndRemembersTheStepThatWorked) {
  relays({401});
  // Refused with every token: the three steps, today's first, then the last refusal.
  auto refused =
      poll_with_read_token_ladder(db_, clients_[0], "c", key_of(kChannelKey), kChannelDay);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::Unauthorized);
  // The order matters as much as the set: today, yesterday, then the v1 token that carries no day.
  EXPECT_EQ(read_tokens_sent(0),
            (std::vector<base::Bytes>{read_token(key_of(kChannelKey), kChannelDay),
                                      read_token(key_of(kChannelKey), kChannelDay - 1),
                                      read_token_v1(key_of(kChannelKey))}));
  // A walk that ends in refusal records nothing, so the next poll starts from the default order.
  EXPECT_EQ(remembered_ladder_step(db_, "c"), std::nullopt);

  // Yesterday's token works: remembered, and the next poll starts with it.
  relays({401});
  // The switch to 200 takes effect from the second request: the first poll gets 401 for today's
  // token and then 200 for yesterday's.
  relays_[0]->before_answer([relay = relays_[0].get()] { relay->answer(200, "[]"); });
  EXPECT_TRUE(poll_with_read_token_ladder(db_, clients_[0], "c", key_of(kChannelKey), kChannelDay));
  EXPECT_EQ(remembered_ladder_step(db_, "c"), ReadTokenStep::of_day(kChannelDay - 1));
  EXPECT_TRUE(poll_with_read_token_ladder(db_, clients_[0], "c", key_of(kChannelKey), kChannelDay));
  const auto sent = read_tokens_sent(0);
  // Two requests from the first poll and one from the second, which went straight to the
  // remembered token.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], read_token(key_of(kChannelKey), kChannelDay - 1));
  // Index 2 is the second poll's only request. A reader leaves owner_token empty and identifies
  // itself by the read token alone.
  const auto poll = MUST(wire_json::from_json<proto::PollRequest>(relays_[0]->received()[2].body));
  EXPECT_EQ(poll.mailbox, channel_mailbox(key_of(kChannelKey)));
  EXPECT_TRUE(poll.owner_token.empty());
  EXPECT_EQ(poll.max, 100u);
}

TEST_F(ChannelJobs, LadderStopsAtAnErrorThatNoOtherTokenMends) {
  // Only a refusal of the token itself is a reason to try another one. For these statuses the walk
  // ends after one request, which spares a relay that is limiting or failing two more.
  for (int status : {429, 404, 500}) {
    SCOPED_TRACE(status);
    relays({status});
    EXPECT_FALSE(
        poll_with_read_token_ladder(db_, clients_[0], "c", key_of(kChannelKey), kChannelDay));
    EXPECT_EQ(relays_[0]->requests(), 1);
  }
  // Expired moves on like a refusal.
  relays({410});
  // Three requests are the full ladder, so 410 is handled per token just like 401.
  EXPECT_FALSE(
      poll_with_read_token_ladder(db_, clients_[0], "c", key_of(kChannelKey), kChannelDay));
  EXPECT_EQ(relays_[0]->requests(), 3);
}

TEST_F(ChannelJobs, PostCheckStoresOnlyThisChannelsSignedPostsThatOpen) {
  struct Case {
    std::string_view name;
    PostShape shape;
    std::optional<std::string> stored;  // the text, or skipped
  };
  // An empty shape is a valid post and each refused case spoils one thing, so a skipped post
  // points at one check. For the length that wraps, 0xffffffff plus a four-byte prefix is 3 in 32
  // bits, and a bounds check on that sum would let it through.
  const Case cases[] = {
      {"a good post", {}, "hello"},
      {"an empty text", {.plain = frame(0, "padding")}, ""},
      {"a text up to the frame's end", {.plain = frame(3, "abc")}, "abc"},
      {"another channel's id, signed by this key", {.channel_id = "d"}, std::nullopt},
      {"a signature of 63 bytes", {.sig_size = 63}, std::nullopt},
      {"a signature that does not verify", {.flip_sig = true}, std::nullopt},
      {"signed by another key", {.signer = kOtherPriv}, std::nullopt},
      {"sealed under another key", {.key = kOtherPriv}, std::nullopt},
      {"a ct shorter than a nonce", {.ct = base::Bytes(23, 1)}, std::nullopt},
      {"a frame shorter than its length", {.plain = {0, 0, 1}}, std::nullopt},
      {"a length beyond the frame", {.plain = frame(4, "abc")}, std::nullopt},
      {"a length that wraps", {.plain = frame(0xffffffff, "abc")}, std::nullopt},
  };
  std::vector<proto::Envelope> page;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The envelope id carries the case's index; the loop after the sync finds each stored row by
    // it.
    page.push_back(envelope("env" + std::to_string(i), post_bytes(cases[i].shape)));
  }
  // An envelope that does not parse as a post is skipped like the others and does not fail the
  // page.
  page.push_back(envelope("not-a-post", base::Bytes{1, 2, 3}));
  relays({200}, wire_json::to_json(page));

  // Three cases carry a text. The empty text counts as stored, which is why has_value is tested
  // and not the string.
  const size_t expected = size_t(std::count_if(std::begin(cases), std::end(cases),
                                               [](const Case& c) { return c.stored.has_value(); }));
  EXPECT_EQ(MUST(sync()), expected);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string id = "env" + std::to_string(i);
    auto route = MUST(messenger_store::chat_message_route(db_, id));
    ASSERT_EQ(route.has_value(), cases[i].stored.has_value());
    if (!route) continue;
    EXPECT_EQ(route->chat_id, "channel:c");
    EXPECT_EQ(route->direction, "in");
  }
  EXPECT_EQ(texts(), (std::vector<std::string>{"hello", "", "abc"}));
  // The same page again stores nothing twice.
  EXPECT_EQ(MUST(sync()), 0u);
}

TEST_F(ChannelJobs, PostFetchedFromTwoRelaysIsStoredOnce) {
  const std::string page = wire_json::to_json(std::vector{envelope("env1", post_bytes({}))});
  relays({200, 200}, page);
  // Both relays hand out the same envelope id; the second copy adds neither a row nor to the
  // count.
  EXPECT_EQ(MUST(sync()), 1u);
  EXPECT_EQ(texts(), (std::vector<std::string>{"hello"}));
}

TEST_F(ChannelJobs, SyncSucceedsWhenOneRelayAnswersAndFailsWhenNoneDoes) {
  const std::string page = wire_json::to_json(std::vector{envelope("env1", post_bytes({}))});
  relays({429, 200}, page);
  // The first relay's 429 is dropped because the second one answered. An error comes back only
  // when no relay gave a page.
  EXPECT_EQ(MUST(sync()), 1u);
  EXPECT_EQ(relays_[0]->requests(), 1);

  relays({500, 404});
  auto failed = sync();
  ASSERT_FALSE(failed);
  // The last relay's error is returned, here the 404 and not the 500 before it.
  EXPECT_EQ(failed.error(), MessagingError::relay(Kind::NotFound));
}

TEST_F(ChannelJobs, SyncRefusesARecordWithoutAUsablePublicKey) {
  relays({200});
  struct Case {
    std::string_view name;
    base::Bytes chan_key;
    base::Bytes sign_pub;
  };
  // Two bytes of 0xff and more: y ≥ p is no canonical point encoding.
  base::Bytes not_a_point(32, 0xff);
  // The encoding is little-endian and its top bit is the sign of x. Clearing that bit leaves y =
  // 2^255 - 1, which is p + 18 for p = 2^255 - 19, so the point must be refused even though it has
  // 32 bytes.
  not_a_point[31] = 0x7f;
  const Case cases[] = {
      {"a public key of 31 bytes", kChannelKey, t::byte_range(31)},
      {"a public key that is no point", kChannelKey, not_a_point},
      {"a channel key of 31 bytes", t::byte_range(31), t::byte_range(32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_record(std::nullopt, c.chan_key, c.sign_pub);
    auto refused = sync();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), MessagingError(MessagingError::Kind::Crypto));
  }
  // The relay would have answered 200, so zero requests show that both keys are checked before
  // anything is sent.
  EXPECT_EQ(relays_[0]->requests(), 0);
}

TEST_F(ChannelJobs, StoreFailureEndsTheSyncAndKeepsWhatWasStored) {
  const std::string page = wire_json::to_json(
      std::vector{envelope("env1", post_bytes({})), envelope("env2", post_bytes({.seq = 2}))});
  relays({200}, page);
  // The second post's row cannot be written.
  ASSERT_TRUE(db_.connection()
                  .execute("CREATE TEMP TRIGGER refuse_row BEFORE INSERT ON chat_messages "
                           "WHEN NEW.message_id = 'env2' BEGIN SELECT RAISE(ABORT, 'x'); END")
                  .has_value());
  auto failed = sync();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), MessagingError(MessagingError::Kind::Store));
  EXPECT_TRUE(MUST(messenger_store::chat_message_exists(db_, "env1")));
  EXPECT_FALSE(MUST(messenger_store::chat_message_exists(db_, "env2")));
}

TEST_F(ChannelJobs, StoppedSyncAsksNoFurtherRelay) {
  const std::string page = wire_json::to_json(std::vector{envelope("env1", post_bytes({}))});
  relays({200, 200}, page);
  std::stop_source stop;
  // The stop arrives while the first relay is answering, so it has to be noticed between relays.
  // The sync then reports failure even though that relay answered 200.
  relays_[0]->before_answer([&] { stop.request_stop(); });
  EXPECT_FALSE(
      channel_sync_at(db_, history_, std::nullopt, clients_, "c", kChannelDay, stop.get_token()));
  EXPECT_EQ(relays_[1]->requests(), 0);
}

}  // namespace
}  // namespace messenger_app::channels
