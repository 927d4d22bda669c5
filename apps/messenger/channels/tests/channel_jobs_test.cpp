// Channel posting and sync against scripted relays: what one post sends and stores, the
// reader's walk down the ladder of read tokens on one relay, the post check of each fetched
// envelope, and how a sync across relays counts, skips and fails.
#include "messenger_app/channels/channel_jobs.h"

#include <gtest/gtest.h>

#include "base/canonical.h"
#include "channel_fixture.h"
#include "core_crypto/device_pairing.h"
#include "core_crypto/signatures.h"
#include "json/codec.h"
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
using messenger_relay_client::RelayClient;
using Kind = messenger_relay_client::RelayClientError::Kind;
using t::kChannelDay;
using t::kChannelKey;
using t::kChannelSignPriv;

// A secret foreign to the channel, used both as a wrong signer and as a wrong sealing key.
const base::Bytes kOtherPriv = t::byte_range(32, 0x80);
const std::string kAccepted =
    R"({"envelope_id":"x","status":"AcceptedByRelay","size_bucket":4096})";

// Reads 32 bytes whatever the buffer's size, so a shorter key must not be passed here; the tests
// of wrong key sizes go through write_record instead.
ChannelKey key_of(const base::Bytes& key) { return ChannelKey(key.data(), 32); }
signatures::KeyPair pair_of(const base::Bytes& secret) {
  return signatures::KeyPair::from_bytes(std::span<const uint8_t, 32>(secret.data(), 32));
}

// The frame a post's ct seals: a declared length, then whatever follows.
base::Bytes frame(uint32_t declared, std::string_view rest) {
  // Four big-endian bytes of length come first. The length is written as declared and not taken
  // from `rest`, so a test can make the two disagree.
  base::Bytes out(4);
  base::store_be32(out.data(), declared);
  base::append(out, base::as_bytes(rest));
  return out;
}

// A post of channel `channel_id` whose ct seals `plain` under `key`, signed by `signer`.
struct PostShape {
  // The defaults make a post that sync stores. A case overrides just what it is about, so a
  // refusal can be traced to that one change.
  std::string channel_id = "c";
  uint64_t seq = 1;
  // Declares 5 of the 17 bytes that follow, so the text read back is "hello" and the rest is
  // padding.
  base::Bytes plain = frame(5, "hello and padding");
  base::Bytes key = kChannelKey;
  base::Bytes signer = kChannelSignPriv;
  std::optional<base::Bytes> ct;  // replaces the sealed frame
  // Applied after signing: 63 cuts the last byte off a signature that was good.
  size_t sig_size = 64;
  bool flip_sig = false;
};

// Builds a post in the order the signature needs: the ct is sealed or replaced first, because the
// signature covers it together with the channel id, the number and the time. A post with a bad ct
// or frame is therefore still properly signed, and gets past the signature check to the step under
// test.
base::Bytes post_bytes(const PostShape& shape) {
  ChannelPost post{.channel_id = shape.channel_id, .seq = shape.seq, .ts = 1'800'000'000'000};
  post.ct =
      shape.ct ? *shape.ct : core_crypto::device_pairing::seal(key_of(shape.key), shape.plain);
  const auto sig = pair_of(shape.signer)
                       .sign(base::as_bytes("tavrin-channel:v1"), 1, 1,
                             post_canonical(shape.channel_id, post.seq, post.ts, post.ct));
  post.sig.assign(sig.to_bytes().begin(), sig.to_bytes().end());
  post.sig.resize(shape.sig_size);
  // Flips one bit after signing, so the size stays right and only the verification can fail. Byte
  // 10 must exist, so a case that flips needs a sig_size of at least 11.
  if (shape.flip_sig) post.sig[10] ^= 1;
  return post_payload(post);
}

// The header is the same for each envelope but for the id, under which sync files the stored row.
// The size bucket stays 4096 whatever the blob's real size.
proto::Envelope envelope(std::string id, base::Bytes sealed_blob) {
  proto::Envelope out;
  out.header.protocol_version = 3;
  out.header.suite_id = 1;
  out.header.envelope_id = std::move(id);
  out.header.recipient_mailbox = channel_mailbox(key_of(kChannelKey));
  out.header.nonce = {1, 2, 3, 4, 5, 6, 7, 8};
  out.header.size_bucket = 4096;
  out.header.ttl_secs = 60;
  out.payload.sealed_blob = std::move(sealed_blob);
  return out;
}

// Gives each test a fresh encrypted store that already holds the owner's record of channel "c",
// and a history key for the rows. A test scripts its relays with relays() before it posts or
// syncs; without that call there are no clients, which is itself a case below.
class ChannelJobs : public ::testing::Test {
 protected:
  void SetUp() override { write_record(kChannelSignPriv); }
  // Writes under the same key as SetUp, so a test calls it again to put a broken record in place
  // of the good one. Without `sign_pub` the record gets the public half of kChannelSignPriv, even
  // when `sign_priv` is absent or malformed.
  void write_record(std::optional<base::Bytes> sign_priv, base::Bytes chan_key = kChannelKey,
                    std::optional<base::Bytes> sign_pub = std::nullopt) {
    const auto pub = pair_of(kChannelSignPriv).public_key_bytes();
    ChannelRecord record{.channel_id = "c",
                         .name = "Канал",
                         .sign_pub = sign_pub ? *sign_pub : base::Bytes(pub.begin(), pub.end()),
                         .sign_priv = {},
                         .chan_key = base::SecretBytes(chan_key),
                         .is_owner = true,
                         .created_at = 1};
    if (sign_priv) record.sign_priv = base::SecretBytes(*sign_priv);
    t::put(db_, meta_key("c"), base::as_bytes(wire_json::to_json(record)));
  }
  // Starts over with new relays, so request counts begin at zero again. Relays and clients are
  // built in step: clients_[i] talks to relays_[i]. The default body is an empty page of
  // envelopes.
  void relays(std::initializer_list<int> statuses, std::string body = "[]") {
    relays_.clear();
    clients_.clear();
    for (int status : statuses) {
      relays_.push_back(std::make_unique<t::ScriptedRelay>(status, body));
      clients_.push_back(RelayClient::with_transport(relays_.back()->base(), {}).value());
    }
  }
  // Reads each request the relay received as a poll, so it suits only relays that were not posted
  // to.
  std::vector<base::Bytes> read_tokens_sent(size_t relay) {
    std::vector<base::Bytes> out;
    for (const auto& request : relays_[relay]->received()) {
      out.push_back(MUST(wire_json::from_json<proto::PollRequest>(request.body)).read_token);
    }
    return out;
  }
  messaging::Result<ChatStatus> post(std::string_view text) {
    return channel_post_with_term(db_, history_, clients_, {}, "c", base::as_bytes(text), 3600);
  }
  // Syncs as of a fixed day instead of the clock's, since the read tokens depend on the day.
  messaging::Result<size_t> sync() {
    return channel_sync_at(db_, history_, std::nullopt, clients_, "c", kChannelDay);
  }
  // Decrypts the stored bodies with the history key, so a match also shows that the rows were
  // encrypted under it.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& row : MUST(messenger_store::list_chat_messages(db_, "channel:c"))) {
      auto body = MUST(messaging::decrypt_history(history_, row.encrypted_body_blob));
      out.emplace_back(base::as_text(body.view()));
    }
    return out;
  }

  // Declared before db_, which is opened in it: members are built in this order and destroyed in
  // reverse, so the store closes before its directory goes.
  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
  messaging::HistoryKey history_ = t::test_key(0x33);
  t::ScriptedRelays relays_;
  std::vector<RelayClient> clients_;
};

// Takes apart what the first relay received and compares it with the stored rows. `names` collects
// the envelope id of each distinct post and so also tells which post the loop has reached.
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
    // `names` holds the posts seen before this one, so the first must be number 1 and the second
    // number 2.
    EXPECT_EQ(parsed->seq, names.size() + 1);
    EXPECT_TRUE(pair_of(kChannelSignPriv).public_key().verify(
        base::as_bytes("tavrin-channel:v1"), 1, 1,
        post_canonical("c", parsed->seq, parsed->ts, parsed->ct),
        signatures::Signature::from_bytes(std::span<const uint8_t, 64>(parsed->sig.data(), 64))));
    auto opened = core_crypto::device_pairing::open(key_of(kChannelKey), parsed->ct);
    ASSERT_TRUE(opened);
    const std::string text = names.empty() ? "первый" : "second";
    // Compares the whole padded frame, not just the text, so a change of the padding shows here
    // too.
    EXPECT_EQ(*opened, messaging::pad_with_opening_key(base::as_bytes(text), std::nullopt));
    names.push_back(header.envelope_id);
  }
  // Also guards the loop above, whose checks would pass unnoticed if no enqueue request had been
  // found.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);

  const auto rows = MUST(messenger_store::list_chat_messages(db_, "channel:c"));
  ASSERT_EQ(rows.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // The row takes the envelope's id both as its own and as the relay's, which ties it to what
    // was sent.
    EXPECT_EQ(rows[i].message_id, names[i]);
    EXPECT_EQ(rows[i].relay_envelope_id, names[i]);
    EXPECT_EQ(rows[i].direction, "out");
    EXPECT_EQ(rows[i].status, "Degraded");
  }
  EXPECT_EQ(texts(), (std::vector<std::string>{"первый", "second"}));
}

// With no relay to ask, the post is still an answer and not an error: its state is Failed, and
// both the row and the number are kept.
TEST_F(ChannelJobs, PostWithoutRelaysIsNumberedAndStoredAsFailed) {
  t::put(db_, "identity_seed", t::byte_range(32, 0x10));
  EXPECT_EQ(MUST(post("nobody hears")), ChatStatus::Failed);
  const auto rows = MUST(messenger_store::list_chat_messages(db_, "channel:c"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "Failed");
  // The last used number is stored as eight big-endian bytes, here 1.
  EXPECT_EQ(messenger_store::get_blob(db_, "chan:seq:c"), (base::Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(ChannelJobs, PostRefusesARecordItCannotSignWith) {
  struct Case {
    std::string_view name;
    std::optional<base::Bytes> sign_priv;
    base::Bytes chan_key;
  };
  // Each case spoils one key and leaves the other good. A channel key one byte too long is refused
  // as well, not cut down to 32.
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
  // The keys are checked before a number is taken, so the three refused posts leave no counter
  // behind.
  EXPECT_FALSE(messenger_store::get_blob(db_, "chan:seq:c"));
  // A channel with no record is a Store error, which sets it apart from a record with unusable
  // keys.
  auto absent = channel_post_with_term(db_, history_, {}, {}, "absent", {}, 60);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), MessagingError(MessagingError::Kind::Store));
}

// The number must be in the store before anything is sent. If a post went out with a number that
// was not kept, the next post could go out under the same one.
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

TEST_F(ChannelJobs, StoppedPostAsksNoFurtherRelayAndWritesNoRow) {
  t::put(db_, "identity_seed", t::byte_range(32, 0x10));
  relays({200, 200}, kAccepted);
  std::stop_source stop;
  // The hook runs while the first relay holds the request, so the stop arrives in the middle of
  // the post and not before it.
  relays_[0]->before_answer([&] { stop.request_stop(); });
  EXPECT_FALSE(channel_post_with_term(db_, history_, clients_, {}, "c", base::as_bytes("x"), 60,
                                      stop.get_token()));
  EXPECT_EQ(relays_[1]->requests(), 0);
  EXPECT_TRUE(MUST(messenger_store::list_chat_messages(db_, "channel:c")).empty());
}

// Covers both ends of the ladder: a relay that refuses every step, and one that takes the second.
TEST_F(ChannelJobs, LadderWalksDownAndRemembersTheStepThatWorked) {
  relays({401});
  // Refused with every token: the three steps, today's first, then the last refusal.
  auto refused = poll_with_read_token_ladder(db_, clients_[0], "c", key_of(kChannelKey), kChannelDay);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::Unauthorized);
  EXPECT_EQ(read_tokens_sent(0), (std::vector<base::Bytes>{read_token(key_of(kChannelKey), kChannelDay),
                                                           read_token(key_of(kChannelKey), kChannelDay - 1),
                                                           read_token_v1(key_of(kChannelKey))}));
  // A walk on which no step worked leaves nothing remembered, so it cannot change where the next
  // one starts.
  EXPECT_EQ(remembered_ladder_step(db_, "c"), std::nullopt);

  // Yesterday's token works: remembered, and the next poll starts with it.
  relays({401});
  // The new answer counts from the request after the one in hand: today's token still gets 401 and
  // yesterday's gets 200.
  relays_[0]->before_answer([relay = relays_[0].get()] { relay->answer(200, "[]"); });
  EXPECT_TRUE(poll_with_read_token_ladder(db_, clients_[0], "c", key_of(kChannelKey), kChannelDay));
  EXPECT_EQ(remembered_ladder_step(db_, "c"), ReadTokenStep::of_day(kChannelDay - 1));
  EXPECT_TRUE(poll_with_read_token_ladder(db_, clients_[0], "c", key_of(kChannelKey), kChannelDay));
  const auto sent = read_tokens_sent(0);
  // Two requests from the first poll and one from the second, which did not try today's token
  // again.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], read_token(key_of(kChannelKey), kChannelDay - 1));
  const auto poll = MUST(wire_json::from_json<proto::PollRequest>(relays_[0]->received()[2].body));
  EXPECT_EQ(poll.mailbox, channel_mailbox(key_of(kChannelKey)));
  // A reader presents only the read token; the owner's token stays empty.
  EXPECT_TRUE(poll.owner_token.empty());
  EXPECT_EQ(poll.max, 100u);
}

// Only Unauthorized and Expired send the walk to the next token. For other errors another token
// would not help, so a single request is made.
TEST_F(ChannelJobs, LadderStopsAtAnErrorThatNoOtherTokenMends) {
  for (int status : {429, 404, 500}) {
    SCOPED_TRACE(status);
    relays({status});
    EXPECT_FALSE(poll_with_read_token_ladder(db_, clients_[0], "c", key_of(kChannelKey), kChannelDay));
    EXPECT_EQ(relays_[0]->requests(), 1);
  }
  // Expired moves on like a refusal.
  relays({410});
  EXPECT_FALSE(poll_with_read_token_ladder(db_, clients_[0], "c", key_of(kChannelKey), kChannelDay));
  // One request for each of the three steps, as with 401.
  EXPECT_EQ(relays_[0]->requests(), 3);
}

// Puts good and bad posts on one page, so it also shows that a bad post is skipped without ending
// the sync. The posts with a bad frame are signed and sealed correctly and fail only at the
// length.
TEST_F(ChannelJobs, PostCheckStoresOnlyThisChannelsSignedPostsThatOpen) {
  struct Case {
    std::string_view name;
    PostShape shape;
    std::optional<std::string> stored;  // the text, or skipped
  };
  // The lengths are tried at their edges: 3 of 3 bytes is stored, 4 of 3 is skipped. With
  // 0xffffffff, adding the 4 header bytes in 32 bits would wrap to 3 and seem to fit the 7-byte
  // frame. An empty text is stored as a row, unlike nullopt, which means no row.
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
    page.push_back(envelope("env" + std::to_string(i), post_bytes(cases[i].shape)));
  }
  // A blob that does not even parse as a post; it has no case in the table and must not add to the
  // count.
  page.push_back(envelope("not-a-post", base::Bytes{1, 2, 3}));
  relays({200}, wire_json::to_json(page));

  const size_t expected = size_t(std::count_if(std::begin(cases), std::end(cases),
                                               [](const Case& c) { return c.stored.has_value(); }));
  // Sync counts the rows it newly stored, not the envelopes it fetched: 3 of 13 here.
  EXPECT_EQ(MUST(sync()), expected);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string id = "env" + std::to_string(i);
    auto route = MUST(messenger_store::chat_message_route(db_, id));
    // Has to stop the test on a mismatch, because the route is read below when there is one.
    ASSERT_EQ(route.has_value(), cases[i].stored.has_value());
    if (!route) continue;
    EXPECT_EQ(route->chat_id, "channel:c");
    // A fetched post is stored as incoming even though this record is the owner's.
    EXPECT_EQ(route->direction, "in");
  }
  EXPECT_EQ(texts(), (std::vector<std::string>{"hello", "", "abc"}));
  // The same page again stores nothing twice.
  EXPECT_EQ(MUST(sync()), 0u);
}

// Both relays serve the same envelope id. The second copy must add neither a row nor to the count,
// so the sum is 1 and not 2.
TEST_F(ChannelJobs, PostFetchedFromTwoRelaysIsStoredOnce) {
  const std::string page = wire_json::to_json(std::vector{envelope("env1", post_bytes({}))});
  relays({200, 200}, page);
  EXPECT_EQ(MUST(sync()), 1u);
  EXPECT_EQ(texts(), (std::vector<std::string>{"hello"}));
}

TEST_F(ChannelJobs, SyncSucceedsWhenOneRelayAnswersAndFailsWhenNoneDoes) {
  const std::string page = wire_json::to_json(std::vector{envelope("env1", post_bytes({}))});
  // The refusing relay comes first, so the sync has to carry on past an error to reach the page.
  relays({429, 200}, page);
  EXPECT_EQ(MUST(sync()), 1u);
  EXPECT_EQ(relays_[0]->requests(), 1);

  // The two errors differ so that the test can tell which is reported: the last relay's, NotFound,
  // and not the first one's.
  relays({500, 404});
  auto failed = sync();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), MessagingError::relay(Kind::NotFound));
}

// A reader needs the public key to check posts and the channel key to find and open them, so sync
// checks both before it asks a relay.
TEST_F(ChannelJobs, SyncRefusesARecordWithoutAUsablePublicKey) {
  relays({200});
  struct Case {
    std::string_view name;
    base::Bytes chan_key;
    base::Bytes sign_pub;
  };
  // Two bytes of 0xff and more: y ≥ p is no canonical point encoding.
  base::Bytes not_a_point(32, 0xff);
  // Clears the top bit of the last byte, leaving the other 255 bits set.
  not_a_point[31] = 0x7f;
  const Case cases[] = {
      {"a public key of 31 bytes", kChannelKey, t::byte_range(31)},
      {"a public key that is no point", kChannelKey, not_a_point},
      {"a channel key of 31 bytes", t::byte_range(31), t::byte_range(32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No signing key, as for a mere reader, so the refusal cannot come from that key being
    // malformed.
    write_record(std::nullopt, c.chan_key, c.sign_pub);
    auto refused = sync();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), MessagingError(MessagingError::Kind::Crypto));
  }
  EXPECT_EQ(relays_[0]->requests(), 0);
}

// Unlike a bad post, which is skipped, a row that cannot be written ends the sync with an error.
// Rows are kept one by one, so env1 stays although env2 failed.
TEST_F(ChannelJobs, StoreFailureEndsTheSyncAndKeepsWhatWasStored) {
  const std::string page = wire_json::to_json(
      std::vector{envelope("env1", post_bytes({})), envelope("env2", post_bytes({.seq = 2}))});
  relays({200}, page);
  // The second post's row cannot be written.
  ASSERT_TRUE(db_.connection()
                  .execute("CREATE TEMP TRIGGER refuse_row BEFORE INSERT ON chat_messages "
                           "WHEN NEW.message_id = 'env2' BEGIN SELECT RAISE(ABORT, 'x'); END")
                  .has_value());
  // A TEMP trigger is seen only by the connection that made it, so it had to be created on the
  // connection of db_, which the sync writes through.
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
  // The stop comes during the first relay's request. Although that relay has a good page to give,
  // the sync ends as an error and the second relay is not asked.
  relays_[0]->before_answer([&] { stop.request_stop(); });
  EXPECT_FALSE(channel_sync_at(db_, history_, std::nullopt, clients_, "c", kChannelDay, stop.get_token()));
  EXPECT_EQ(relays_[1]->requests(), 0);
}

}  // namespace
}  // namespace messenger_app::channels
