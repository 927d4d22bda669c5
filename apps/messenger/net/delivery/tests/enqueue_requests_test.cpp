/*
 * Tests how a sealed envelope becomes a request to a relay: the sender's blinded token, the
 * header, the invite token of a personal relay and the anti-spam token. The fixture stores a fixed
 * blinding key, which makes tokens comparable with frozen values. Most checks build a base request
 * first and then derive copies for given relays from it. Forms that read the store once and those
 * that read it per call are held to the same results.
 */
#include "messenger_app/delivery/enqueue_requests.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/delivery/anti_spam.h"
#include "messenger_app/delivery/personal_relay_invite.h"
#include "messenger_app/testing/profile_test_support.h"

namespace messenger_app::messaging {
namespace {

namespace t = messenger_app::testing;
namespace proto = messenger_relay_protocol;
using std::chrono::seconds;
using std::chrono::system_clock;

system_clock::time_point at(int64_t unix_secs) {
  return system_clock::time_point(seconds(unix_secs));
}

class EnqueueRequests : public ::testing::Test {
 protected:
  // A known blinding key, so the tokens can be checked against b3sum --keyed.
  void SetUp() override { t::put(db_, "blinding_key", t::byte_range(32)); }

  // Builds a request with a lifetime of 3,600 seconds at a given time, so that results do not
  // depend on the real clock.
  proto::EnqueueRequest sealed_at(std::string_view mailbox, std::string_view id, base::Bytes sealed,
                                  int64_t now) {
    return MUST(enqueue_request_for_sealed_at(db_, mailbox, id, std::move(sealed), 3'600, at(now)));
  }

  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
};

// Frozen from b3sum --keyed (key 00 01 … 1f) over "tavrin-msg:v1:sender-blind" | mailbox | epoch
// as 8 bytes big-endian, first 16 bytes; the hour 472,222 begins at 1,699,999,200.
TEST_F(EnqueueRequests, SenderBlindTokenPerMailboxAndHour) {
  // The first two rows lie one second apart on either side of an hour's start and differ in their
  // token. The third is the last second of that hour, 1,699,999,200 + 3,599, and repeats the
  // second row's token. The fourth falls in the same hour but has another mailbox, hence another
  // token.
  struct Case {
    const char* mailbox;
    int64_t now;
    const char* token;
  } cases[] = {
      {"mb-alice", 1'699'999'199, "1fb648fa7acd3627d6fd6d4e5083e96d"},
      {"mb-alice", 1'699'999'200, "da228a09d29e376f21f746320a14bd5a"},
      {"mb-alice", 1'700'002'799, "da228a09d29e376f21f746320a14bd5a"},
      {"mb-bob", 1'700'000'000, "b65435df315cb310551af75b4608ca4e"},
      {"mb-alice", -5, "aba746bab566e0083d03b71903fae8dd"},  // before 1970: hour 0
  };
  // Read once ahead of the loop: mailbox and time are passed with each request, so one reading
  // serves all the rows.
  const CopyAddressing addressing = MUST(CopyAddressing::read(db_));
  for (const auto& c : cases) {
    auto request = sealed_at(c.mailbox, "msg-0001", {1, 2, 3}, c.now);
    EXPECT_EQ(base::to_hex(request.sender_blind_token), c.token) << c.mailbox << " " << c.now;
    EXPECT_EQ(addressing.request_for_sealed_at(c.mailbox, "msg-0001", {1, 2, 3}, 3'600, at(c.now)),
              request)
        << "a send's addressing read once makes the same request";
    auto fetch = MUST(prekey_fetch_request_at(db_, c.mailbox, at(c.now)));
    EXPECT_EQ(fetch.mailbox, c.mailbox);
    // A prekey fetch names its requester by the same token in hex, for the same mailbox and hour.
    EXPECT_EQ(fetch.requester_id, c.token) << c.mailbox << " " << c.now;
  }
}

// Nonces frozen from b3sum over the id's text, first 8 bytes.
TEST_F(EnqueueRequests, HeaderFromTheEnvelopeIdAndSize) {
  // The first two rows differ by one byte: 1,024 still fits its bucket, 1,025 goes up to 4,096.
  // Their nonce is the same, as it depends on the id and not on the content.
  struct Case {
    std::string id;
    size_t sealed_size;
    const char* nonce;
    uint32_t bucket;
  } cases[] = {
      {"msg-0001", 1'024, "f032b9709c61d535", 1'024},
      {"msg-0001", 1'025, "f032b9709c61d535", 4'096},
      // 32 hex characters hash as those 32 ASCII bytes, not as the 16 bytes they spell.
      {"00112233445566778899aabbccddeeff", 10, "648c306d819759c3", 1'024},
  };
  for (const auto& c : cases) {
    base::Bytes sealed(c.sealed_size, uint8_t(c.sealed_size));
    // Noted before the move. Moving a vector hands over its buffer, so the same address in the
    // request shows that a large blob was not copied.
    const uint8_t* bytes = sealed.data();
    auto request = sealed_at("mb-alice", c.id, std::move(sealed), 1'700'000'000);
    const auto& header = request.envelope.header;
    EXPECT_EQ(header.protocol_version, 3);
    EXPECT_EQ(header.suite_id, 1);
    EXPECT_EQ(header.envelope_id, c.id);
    EXPECT_EQ(header.recipient_mailbox, "mb-alice");
    EXPECT_EQ(base::to_hex(header.nonce), c.nonce) << c.id;
    EXPECT_EQ(header.size_bucket, c.bucket) << c.sealed_size;
    EXPECT_EQ(header.ttl_secs, 3'600u);
    EXPECT_EQ(request.envelope.payload.sealed_blob.size(), c.sealed_size);
    EXPECT_EQ(request.envelope.payload.sealed_blob.data(), bytes);  // taken over, not copied
    // A new request carries none of the optional credentials; the invite and anti-spam tokens come
    // from separate calls.
    EXPECT_EQ(request.invite_token, std::nullopt);
    EXPECT_EQ(request.token, std::nullopt);
    EXPECT_EQ(request.legacy_sender_id, std::nullopt);
    // The wire form reads back as the same record.
    EXPECT_EQ(MUST(wire_json::from_json<proto::EnqueueRequest>(wire_json::to_json(request))),
              request);
  }
}

// Uses a database of its own because the fixture's already holds a blinding key. With operations
// cancelled the key can be neither read nor created, and all three entry points must report this
// as a Store error.
TEST_F(EnqueueRequests, BlindingKeyFailureIsStore) {
  t::TempDir dir;
  auto keyless = t::scratch_db(dir);
  ASSERT_TRUE(keyless.cancel_operations_when([] { return true; }).has_value());
  EXPECT_EQ(enqueue_request_for_sealed(keyless, "mb", "id", {1}, 60).error(),
            MessagingError(MessagingError::Kind::Store));
  EXPECT_EQ(CopyAddressing::read(keyless).error(), MessagingError(MessagingError::Kind::Store));
  EXPECT_EQ(prekey_fetch_request(keyless, "mb").error(),
            MessagingError(MessagingError::Kind::Store));
}

TEST_F(EnqueueRequests, InviteTokenOnlyForTheEnrolledRelay) {
  const std::string kBase = "https://personal.relay.test";
  auto base_request = sealed_at("mb-alice", "msg-0001", {1, 2, 3}, 1'700'000'000);
  // Set beforehand, so the checks can tell a token that was removed from one that was never there.
  // The other two credentials are set to show that they survive the copy.
  base_request.invite_token = "carried-over";
  base_request.token = proto::EnqueueToken{{1}, std::nullopt, {2}};
  base_request.legacy_sender_id = "legacy";

  // No enrollment: every relay's copy loses the invite token and keeps the rest.
  auto copy = enqueue_request_for_relay(db_, kBase, base_request);
  EXPECT_EQ(copy.invite_token, std::nullopt);
  EXPECT_EQ(copy.token, base_request.token);
  EXPECT_EQ(copy.legacy_sender_id, "legacy");
  EXPECT_EQ(copy.envelope, base_request.envelope);

  // Stored with spaces around the token, while the copies are expected to carry "tok-T".
  ASSERT_TRUE(record_personal_relay_invite(db_, kBase, " tok-T ").has_value());
  // Whitespace around the base and trailing slashes make no difference, but a further path,
  // another scheme or another host does. A relay that does not match must not receive the token.
  struct Case {
    std::string relay_base;
    std::optional<std::string> invite;
  } cases[] = {
      {kBase, "tok-T"},
      {"  " + kBase + "\t", "tok-T"},
      {kBase + "/", "tok-T"},
      {kBase + "//", "tok-T"},
      {kBase + "/v1", std::nullopt},
      {"http://personal.relay.test", std::nullopt},
      {"https://other.relay.test", std::nullopt},
      {"", std::nullopt},
  };
  std::vector<std::string> bases;
  for (const auto& c : cases) {
    EXPECT_EQ(enqueue_request_for_relay(db_, c.relay_base, base_request).invite_token, c.invite)
        << c.relay_base;
    bases.push_back(c.relay_base);
  }
  // A send's addressing, read once, gives every relay's copy as the one-at-a-time form does.
  const auto one_read = MUST(CopyAddressing::read(db_)).requests_for_relays(bases, base_request);
  EXPECT_EQ(one_read, enqueue_requests_for_relays(db_, bases, base_request));
  ASSERT_EQ(one_read.size(), std::size(cases));
  for (size_t i = 0; i < one_read.size(); ++i)
    EXPECT_EQ(one_read[i].invite_token, cases[i].invite) << cases[i].relay_base;

  using messenger_registration::onion::OnionHop;
  // The last hop decides: the first is a foreign relay, yet the token is attached because the
  // second matches the enrollment, trailing slash included.
  std::vector<OnionHop> route = {{"https://first.relay.test", {}}, {kBase + "/", {}}};
  EXPECT_EQ(enqueue_request_for_onion(db_, route, base_request).invite_token, "tok-T");
  // A route without hops has no last relay to compare and gets no token.
  EXPECT_EQ(enqueue_request_for_onion(db_, {}, base_request).invite_token, std::nullopt);
  // The byte 0xFF never occurs in valid UTF-8, so this base cannot match the enrolled one.
  route.back().base = kBase + "\xff";
  EXPECT_EQ(enqueue_request_for_onion(db_, route, base_request).invite_token, std::nullopt);
}

TEST_F(EnqueueRequests, UnusableEnrollmentGivesNoInviteToken) {
  const std::string kBase = "https://personal.relay.test";
  // These are put into the store directly, past the trimming and normalising of
  // record_personal_relay_invite. They cover blank values, a base not in normal form, members of
  // the wrong type or absent, an unclosed object and an array in place of the object.
  const char* entries[] = {
      R"({"relay_base":"https://personal.relay.test","token":"   "})",
      R"({"relay_base":"","token":"tok"})",
      R"({"relay_base":"https://personal.relay.test/","token":"tok"})",  // compared as stored
      R"({"relay_base":"https://personal.relay.test","token":7})",
      R"({"relay_base":["https://personal.relay.test"],"token":"tok"})",
      R"({"token":"tok"})",
      R"({"relay_base":"https://personal.relay.test","token":"tok")",
      R"(["https://personal.relay.test","tok"])",
  };
  auto base_request = sealed_at("mb-alice", "msg-0001", {1}, 1'700'000'000);
  for (const char* entry : entries) {
    t::put(db_, kPersonalRelayEnrollmentKey, base::as_bytes(std::string_view(entry)));
    EXPECT_EQ(enqueue_request_for_relay(db_, kBase, base_request).invite_token, std::nullopt)
        << entry;
    EXPECT_EQ(MUST(CopyAddressing::read(db_))
                  .requests_for_relays(std::span(&kBase, 1), base_request)
                  .front()
                  .invite_token,
              std::nullopt)
        << entry;
  }
  // The counterpart that must work: an unknown member comes first, its nested "token" must not be
  // taken for the real one, the members are in reverse order, and the token is trimmed on reading.
  t::put(db_, kPersonalRelayEnrollmentKey,
         base::as_bytes(std::string_view(R"({"x":{"token":1},"token":" tok ",)"
                                         R"("relay_base":"https://personal.relay.test"})")));
  EXPECT_EQ(enqueue_request_for_relay(db_, kBase, base_request).invite_token, "tok");
}

TEST_F(EnqueueRequests, AttachTokenTakesFromThePool) {
  // With nothing in the pool the request simply goes without a token.
  EXPECT_EQ(attach_token(db_), std::nullopt);
  anti_spam::TokenTriple triple{{9, 9}, base::Bytes(32, 1), {7}};
  ASSERT_TRUE(anti_spam::store_tokens(db_, std::span(&triple, 1), 10).has_value());
  auto token = attach_token(db_);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->nonce, (base::Bytes{9, 9}));
  // The pool held one token and the take removed it.
  EXPECT_EQ(attach_token(db_), std::nullopt);
  // A broken pool is an empty one.
  ASSERT_TRUE(anti_spam::store_tokens(db_, std::span(&triple, 1), 10).has_value());
  // The pool has been filled again, so the missing token below stems from the cancelled statements
  // and not from an empty pool.
  ASSERT_TRUE(db_.cancel_operations_when([] { return true; }).has_value());
  EXPECT_EQ(attach_token(db_), std::nullopt);
}

}  // namespace
}  // namespace messenger_app::messaging
