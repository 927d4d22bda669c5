// Channel posting against scripted relays: what one post sends and stores, and what refuses or
// stops it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/canonical.h"
#include "channel_jobs_fixture.h"
#include "core_crypto/device_pairing.h"
#include "core_crypto/signatures.h"
#include "json/codec.h"
#include "messenger_app/channels/channel_jobs.h"
#include "messenger_app/channels/channel_record.h"
#include "messenger_app/channels/read_tokens.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_protocol/size_bucket.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"

namespace messenger_app::channels {
namespace {

namespace t = messenger_app::testing;
namespace proto = messenger_relay_protocol;
namespace signatures = core_crypto::signatures;
using messaging::ChatStatus;
using messaging::MessagingError;
using t::ChannelJobs;
using t::envelope;
using t::kChannelKey;
using t::kChannelSignPriv;
using t::key_of;
using t::pair_of;

const std::string kAccepted =
    R"({"envelope_id":"x","status":"AcceptedByRelay","size_bucket":4096})";

TEST_F(ChannelJobs, PostIsSignedSealedEnqueuedAndKeptAsTheOwnersRow) {
  t::put(db_, "identity_seed", t::byte_range(32, 0x10));
  relays({200, 200}, kAccepted);
  EXPECT_EQ(MUST(post("первый")), ChatStatus::Degraded);
  EXPECT_EQ(MUST(post("second")), ChatStatus::Degraded);

  std::vector<std::string> names;
  for (const auto& request : relays_[0]->received()) {
    if (!request.head.starts_with("POST /v1/mailbox/enqueue")) continue;
    const auto sent = MUST(wire_json::from_json<proto::EnqueueRequest>(request.body));
    const auto& header = sent.envelope.header;
    // The scripted answer carries no receipt, so each post is also sent by the plain enqueue.
    if (!names.empty() && names.back() == header.envelope_id) continue;
    EXPECT_EQ(header.protocol_version, 3);
    EXPECT_EQ(header.recipient_mailbox, channel_mailbox(key_of(kChannelKey)));
    EXPECT_EQ(header.ttl_secs, 3600u);
    EXPECT_EQ(header.envelope_id.size(), 32u);
    EXPECT_EQ(header.size_bucket, proto::size_bucket(sent.envelope.payload.sealed_blob.size()));
    EXPECT_EQ(sent.sender_blind_token.size(), 16u);
    auto parsed = parse_post(sent.envelope.payload.sealed_blob);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->channel_id, "c");
    EXPECT_EQ(parsed->seq, names.size() + 1);
    EXPECT_TRUE(pair_of(kChannelSignPriv)
                    .public_key()
                    .verify(base::as_bytes("tavrin-channel:v1"), 1, 1,
                            post_canonical("c", parsed->seq, parsed->ts, parsed->ct),
                            signatures::Signature::from_bytes(
                                std::span<const uint8_t, 64>(parsed->sig.data(), 64))));
    auto opened = core_crypto::device_pairing::open(key_of(kChannelKey), parsed->ct);
    ASSERT_TRUE(opened);
    const std::string text = names.empty() ? "первый" : "second";
    EXPECT_EQ(*opened, messaging::pad_with_opening_key(base::as_bytes(text), std::nullopt));
    names.push_back(header.envelope_id);
  }
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);

  const auto rows = MUST(messenger_store::list_chat_messages(db_, "channel:c"));
  ASSERT_EQ(rows.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i].message_id, names[i]);
    EXPECT_EQ(rows[i].relay_envelope_id, names[i]);
    EXPECT_EQ(rows[i].direction, "out");
    EXPECT_EQ(rows[i].status, "Degraded");
  }
  EXPECT_EQ(texts(), (std::vector<std::string>{"первый", "second"}));
}

TEST_F(ChannelJobs, PostWithoutRelaysIsNumberedAndStoredAsFailed) {
  t::put(db_, "identity_seed", t::byte_range(32, 0x10));
  EXPECT_EQ(MUST(post("nobody hears")), ChatStatus::Failed);
  const auto rows = MUST(messenger_store::list_chat_messages(db_, "channel:c"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "Failed");
  EXPECT_EQ(messenger_store::get_blob(db_, "chan:seq:c"), (base::Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(ChannelJobs, PostRefusesARecordItCannotSignWith) {
  struct Case {
    std::string_view name;
    std::optional<base::Bytes> sign_priv;
    base::Bytes chan_key;
  };
  const Case cases[] = {
      {"no signing key", std::nullopt, kChannelKey},
      {"a signing key of 31 bytes", t::byte_range(31), kChannelKey},
      {"a channel key of 33 bytes", kChannelSignPriv, t::byte_range(33)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_record(c.sign_priv, c.chan_key);
    auto refused = post("x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), MessagingError(MessagingError::Kind::Crypto));
  }
  EXPECT_FALSE(messenger_store::get_blob(db_, "chan:seq:c"));
  auto absent = channel_post_with_term(db_, history_, {}, {}, "absent", {}, 60);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), MessagingError(MessagingError::Kind::Store));
}

TEST_F(ChannelJobs, PostNumberThatCannotBeStoredStopsThePost) {
  t::put(db_, "identity_seed", t::byte_range(32, 0x10));
  relays({200}, kAccepted);
  t::refuse_kv_writes(db_, "chan:seq:%");
  auto refused = post("x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MessagingError(MessagingError::Kind::Store));
  EXPECT_EQ(relays_[0]->requests(), 0);
  EXPECT_TRUE(MUST(messenger_store::list_chat_messages(db_, "channel:c")).empty());
}

// The relays are written side by side: a stop raised while one of them answers leaves each
// asked once at the most, and no row is written. The second relay holds its answer until the
// stop: left free, it may take its plain enqueue too before the first relay is even asked. The
// hooks keep their own handles on the stop, as a relay may read a request the client gave up
// on after the test is over.
TEST_F(ChannelJobs, StoppedPostAsksNoRelayAgainAndWritesNoRow) {
  t::put(db_, "identity_seed", t::byte_range(32, 0x10));
  relays({200, 200}, kAccepted);
  std::stop_source stop;
  relays_[0]->before_answer([stop]() mutable { stop.request_stop(); });
  relays_[1]->before_answer([stopped = stop.get_token()] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stopped.stop_requested() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_FALSE(channel_post_with_term(db_, history_, clients_, {}, "c", base::as_bytes("x"), 60,
                                      stop.get_token()));
  for (const auto& relay : relays_) EXPECT_LE(relay->requests(), 1);
  EXPECT_TRUE(MUST(messenger_store::list_chat_messages(db_, "channel:c")).empty());
}

}  // namespace
}  // namespace messenger_app::channels
