// One receipt attempt on a real profile with a session to contact B: the first seals the
// receipt (B opens "\0TACK01\0" and the id) and records it under "receipts:bob", later ones give
// the same bytes; refusals count nothing, a receipt kept for another session or mailbox is
// dropped from the list, the lifetime caps the receipt's own, twelve attempts exhaust it, and
// an attempt is counted before the seal.
#include "messenger_app/recipient_acks/prepare_ack_attempt.h"

#include <gtest/gtest.h>

#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/receipts/ack_wait.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/recipient_acks/receipt_name.h"
#include "messenger_app/swarm_write/testing/swarm_sides.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {
namespace {

namespace rr = receipt_retry;
using messenger_app::testing::kBobMailbox;
using Attempt = std::optional<messenger_relay_protocol::EnqueueRequest>;

// Passed in as the current time, in seconds, so due times and expiry are plain sums on it, such as
// kNow + 4 to kNow + 6 after a first attempt.
constexpr uint64_t kNow = 1'800'000'000;
// The first request carries this term unchanged as its ttl; it is cut only when the entry has less
// time left than this.
constexpr uint32_t kTerm = 86'400;

// Kept apart from the gtest fixture so that a plain TEST can build a new one for each of its
// cases, while PrepareAckAttempt inherits the same helpers for TEST_F.
class Receipts : public messenger_app::testing::SwarmSides {
 public:
  // The name depends only on the history key and the message id, so repeated attempts for one id
  // carry the same envelope id.
  std::string name_of(std::string_view id) {
    return receipt_envelope_name(ack_envelope_name_key(a.history_key()), id);
  }
  Result<Attempt> attempt(std::string_view id, uint64_t now,
                          std::string_view mailbox = kBobMailbox) {
    return attempt_on(session, id, now, mailbox);
  }
  // Takes the session as an argument so that a test can try a kept receipt with a session other
  // than the one that sealed it.
  Result<Attempt> attempt_on(messenger_crypto::MessengerSession& with, std::string_view id,
                             uint64_t now, std::string_view mailbox = kBobMailbox) {
    return rr::prepare_ack_attempt(a.db(), with, "bob", kPrimaryDevice, a.history_key(), id,
                                   name_of(id), mailbox, kTerm, now);
  }
  // Gives a copy of the saved state at this moment, so it has to be called again after an attempt
  // to see the new count or due time.
  std::optional<rr::Retry> entry(std::string_view id) {
    auto map = MUST(rr::load(a.db(), "bob"));
    auto found = map.find(std::string(id));
    if (found == map.end()) return std::nullopt;
    return found->second;
  }
  // The request must hold a value, so the tests assert that before they call this.
  base::Bytes sealed(const Attempt& request) { return request->envelope.payload.sealed_blob; }
};

class PrepareAckAttempt : public ::testing::Test, public Receipts {};

TEST_F(PrepareAckAttempt, TheFirstAttemptSealsAndLaterOnesGiveTheSameBytes) {
  MUST(ack_wait_push_at(a.db(), "bob", "m-1", kNow));
  const std::string name = name_of("m-1");
  Attempt first = MUST(attempt("m-1", kNow));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->envelope.header.envelope_id, name);
  EXPECT_EQ(first->envelope.header.recipient_mailbox, kBobMailbox);
  EXPECT_EQ(first->envelope.header.ttl_secs, kTerm);
  const std::string opened = open_at_b(sealed(first), name);
  // The length 5 is needed because the text starts with a zero byte, where a plain C string would
  // end: two bytes of length (0, 3) and the three bytes of "m-1".
  EXPECT_EQ(opened, std::string(kAckMagic) + std::string("\0\3m-1", 5));
  EXPECT_EQ(parse_ack(base::as_bytes(opened)), "m-1");

  rr::Retry counted = entry("m-1").value();
  EXPECT_EQ(counted.attempts, 1u);
  // The delay is checked as a range of 4 to 6 seconds, so the steps below read the stored next_due
  // instead of computing it.
  EXPECT_GE(counted.next_due, kNow + 4);
  EXPECT_LE(counted.next_due, kNow + 6);
  ASSERT_TRUE(counted.prepared);
  EXPECT_EQ(counted.prepared->session_id, session.session_id());
  EXPECT_EQ(counted.prepared->mailbox, kBobMailbox);
  EXPECT_EQ(counted.prepared->envelope_id, name);
  EXPECT_EQ(counted.prepared->sealed, sealed(first));
  EXPECT_EQ(a.chat_rows("receipts:bob"), name + " out " + name + " Sending " + opened + "\n");

  // The due time is inclusive: one second before it the attempt is refused and uncounted, at
  // next_due itself it goes ahead.
  EXPECT_FALSE(MUST(attempt("m-1", counted.next_due - 1))) << "not yet due";
  EXPECT_EQ(entry("m-1")->attempts, 1u);
  Attempt again = MUST(attempt("m-1", counted.next_due));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->envelope.header.envelope_id, name);
  EXPECT_EQ(sealed(again), sealed(first));
  EXPECT_EQ(entry("m-1")->attempts, 2u);
  // A repeated attempt adds no second row to the receipts chat.
  EXPECT_EQ(MUST(messenger_store::list_chat_messages(a.db(), "receipts:bob")).size(), 1u);
}

TEST(PrepareAckAttemptRefusals, ClosedGatesAndMissingKeysCountNothing) {
  struct Case {
    const char* name;
    void (*close)(messenger_store::EncryptedDb&);
  };
  const Case cases[] = {
      {"blocked",
       [](auto& db) {
         MUST(messenger_store::set_crypto_contact_trust(db, "bob", "Blocked", false));
       }},
      {"pending inbound",
       [](auto& db) {
         MUST(messenger_store::set_crypto_contact_trust(db, "bob", "PendingInbound", false));
       }},
      {"identity changed",
       [](auto& db) {
         MUST(messenger_store::set_crypto_contact_trust(db, "bob", "IdentityChanged", false));
       }},
      {"stale session",
       [](auto& db) { MUST(messenger_store::mark_all_crypto_sessions_stale(db)); }},
      {"no envelope key", [](auto& db) { MUST(put_peer_wrap_key(db, "bob", std::nullopt)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs new profiles, because a closed gate is written to the database and would
    // carry over to the next case.
    Receipts sides;
    c.close(sides.a.db());
    EXPECT_FALSE(MUST(sides.attempt("m-1", kNow)));
    // The refused attempt still leaves an entry, with a count of zero, so a closed gate uses up
    // none of the twelve attempts.
    EXPECT_EQ(sides.entry("m-1")->attempts, 0u);
    EXPECT_EQ(sides.a.chat_rows("receipts:bob"), "");
  }
}

TEST_F(PrepareAckAttempt, AKeptReceiptOfAnotherSessionOrMailboxIsDroppedNotResealed) {
  for (std::string_view id : {"m-mailbox", "m-session"})
    MUST(ack_wait_push_at(a.db(), "bob", id, kNow));
  ASSERT_TRUE(MUST(attempt("m-mailbox", kNow)));
  ASSERT_TRUE(MUST(attempt("m-session", kNow)));
  // Ten seconds is past the latest possible due time, kNow + 6, so the refusals below come from
  // the changed mailbox or session and not from an early call.
  const uint64_t later = kNow + 10;

  EXPECT_FALSE(MUST(attempt("m-mailbox", later, "mb:bob-moved")));
  // Dropping removes both the retry entry and the waiting id, and leaves the other receipt of the
  // same contact alone.
  EXPECT_FALSE(entry("m-mailbox"));
  EXPECT_EQ(ack_wait_list(a.db(), "bob"), std::vector<std::string>{"m-session"});

  auto fresh = MUST(messenger_crypto::start_outbound_session(a.own(), bundle));
  // Guards the test itself: with equal session ids the next refusal would prove nothing.
  ASSERT_NE(fresh.session_id(), session.session_id());
  EXPECT_FALSE(MUST(attempt_on(fresh, "m-session", later)));
  EXPECT_TRUE(ack_wait_list(a.db(), "bob").empty());
  EXPECT_TRUE(MUST(rr::load(a.db(), "bob")).empty());
}

TEST_F(PrepareAckAttempt, TheReceiptNeverOutlivesItsEntry) {
  Attempt first = MUST(attempt("m-1", kNow));
  ASSERT_TRUE(first);
  // One second of the lifetime is left, so the ttl is the smaller of 86400 and 1. The lifetime
  // runs from the first attempt here, as no earlier call listed the id.
  Attempt last_second = MUST(attempt("m-1", kNow + rr::kEntryLifetimeSecs - 1));
  ASSERT_TRUE(last_second);
  EXPECT_EQ(last_second->envelope.header.ttl_secs, 1u);
  // The ttl sits in the envelope header, outside the sealed bytes, so it can shrink without a new
  // seal.
  EXPECT_EQ(sealed(last_second), sealed(first));

  const uint64_t end = kNow + rr::kEntryLifetimeSecs;
  // The end is exclusive: kNow + kEntryLifetimeSecs is already too late. The entry stays as a
  // record of the expiry, without its sealed receipt and with the count still at 2.
  EXPECT_FALSE(MUST(attempt("m-1", end)));
  rr::Retry expired = entry("m-1").value();
  EXPECT_EQ(expired.expired_at, end);
  EXPECT_EQ(expired.expiry_event, std::string(rr::kExpiryEvent));
  EXPECT_FALSE(expired.prepared);
  EXPECT_EQ(expired.attempts, 2u);
}

TEST_F(PrepareAckAttempt, TwelveAttemptsExhaustTheReceiptUntilANewMessageRevivesIt) {
  uint64_t now = kNow;
  base::Bytes first;
  for (uint32_t n = 1; n <= 12; ++n) {
    Attempt request = MUST(attempt("m-1", now));
    ASSERT_TRUE(request) << n;
    if (n == 1) first = sealed(request);
    EXPECT_EQ(sealed(request), first) << n;
    // Moving the clock to the stored due time keeps a turn from being refused as too early. It
    // also means that the thirteenth call is due, so only the count can refuse it.
    now = entry("m-1")->next_due;
  }
  EXPECT_FALSE(MUST(attempt("m-1", now)));
  EXPECT_EQ(entry("m-1")->attempts, 12u);

  // The clock does not move here, so the reset alone lets the next attempt through. The sealed
  // receipt survives the exhaustion, and the count starts again at 1.
  MUST(rr::ack_retry_new_outgoing(a.db(), "bob", now));
  Attempt revived = MUST(attempt("m-1", now));
  ASSERT_TRUE(revived);
  EXPECT_EQ(sealed(revived), first);
  EXPECT_EQ(entry("m-1")->attempts, 1u);
}

TEST_F(PrepareAckAttempt, AnAttemptIsCountedBeforeTheSeal) {
  // An own identity that does not read makes the seal fail after the checks.
  auto own = MUST(messenger_store::get_crypto_identity(a.db(), "primary")).value();
  MUST(messenger_store::put_crypto_identity(a.db(), "primary", own.public_blob,
                                            base::as_bytes(std::string_view("broken")),
                                            own.suite_id));
  auto failed = attempt("m-1", kNow);
  // The call itself fails here, unlike the refusals above, which succeed and hold no request.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), MessagingError(MessagingError::Kind::Crypto));
  rr::Retry counted = entry("m-1").value();
  // Because the count and due time are saved first, a seal that keeps failing is still spaced out
  // and ends after twelve tries.
  EXPECT_EQ(counted.attempts, 1u);
  EXPECT_GE(counted.next_due, kNow + 4);
  EXPECT_FALSE(counted.prepared);
  EXPECT_EQ(a.chat_rows("receipts:bob"), "");
}

}  // namespace
}  // namespace messenger_app::messaging
