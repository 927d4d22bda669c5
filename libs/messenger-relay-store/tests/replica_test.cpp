/*
 * Checks enqueue_replica, which stores a copy of an envelope together with a hint of when it
 * expires. Its answer is false for a newly stored copy and true for one the store already holds.
 * The tests register a mailbox first, since an unknown one is refused, and then compare the
 * envelope row with the accounting entries. After success, refusal or injected failure,
 * expect_bytes_consistent() is run on the same store.
 */
#include <gtest/gtest.h>

#include "mail_test_util.h"

namespace {

using namespace mail_test;

// A hint is rounded down to the minute: 3760 becomes 3720. The bounds come out at the next full
// minute: 130 + 60 = 190 gives 240, and 130 + 7200 = 7330 gives 7380. The INT64_MAX case also
// shows that a huge hint is cut to the message life without overflowing.
TEST(RelayReplica, ExpiryFollowsTheHintWithinOneMinuteAndTheMessageLife) {
  auto limits = mail_limits();
  limits.message_ttl_secs = 7200;
  struct Case {
    const char* name;
    int64_t hint;
    int64_t expires_at;
  } cases[] = {
      // Arrival at 130: stored as 120, and kept at least a minute from 130.
      {"hint 10 s ahead", 140, 240},
      {"hint an hour ahead", 130 + 3600 + 30, 3720},
      {"hint past the message life", INT64_MAX, 7380},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileStore f(limits);
    auto& store = f.store();
    MUST(store.register_mailbox("mb", kOwner, 0));
    EXPECT_FALSE(MUST(store.enqueue_replica(make_envelope("a", "mb"), c.hint, 130)));
    EXPECT_EQ(f.scalar("SELECT received_at FROM envelopes;"), 120);
    EXPECT_EQ(f.scalar("SELECT expires_at FROM envelopes;"), c.expires_at);
    // A replica carries no retry token, so the column stays NULL.
    EXPECT_EQ(f.scalar("SELECT retry_token_hash IS NULL FROM envelopes;"), 1);
    EXPECT_EQ(f.scalar("SELECT value FROM relay_accounting WHERE key = 'replicas_received';"), 1);
    f.expect_bytes_consistent();
  }
}

// The hint has to lie after the arrival: 130 at time 130 is already too late. The one-minute
// minimum does not rescue such a copy.
TEST(RelayReplica, CopyWhoseHintHasPassedIsNotStored) {
  for (int64_t hint : {int64_t(50), int64_t(130), int64_t(-1)}) {
    SCOPED_TRACE(hint);
    FileStore f;
    auto& store = f.store();
    MUST(store.register_mailbox("mb", kOwner, 0));
    EXPECT_EQ(store.enqueue_replica(make_envelope("a", "mb"), hint, 130).error(),
              RelayError::Expired);
    EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelopes;"), 0);
    // Counts rows, not the value: the entry must not even be created by a refused copy.
    EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM relay_accounting WHERE key = 'replicas_received';"),
              0);
    f.expect_bytes_consistent();
  }
}

TEST(RelayReplica, HeldCopyIsAnsweredAsHeldAndCountsNothing) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  auto envelope = make_envelope("a", "mb");
  MUST(enqueue(store, envelope, 100));
  auto before = MUST(store.accounting());
  // The envelope came in through the ordinary path, so a copy is recognised whichever way the
  // first one arrived.
  EXPECT_TRUE(MUST(store.enqueue_replica(envelope, 3600, 100)));
  auto after = MUST(store.accounting());
  EXPECT_EQ(after.stored_bytes, before.stored_bytes);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM relay_accounting WHERE key = 'replicas_received';"), 0);
  f.expect_bytes_consistent();
}

TEST(RelayReplica, RefusalsAndWhatTheyCount) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*limit)(messenger_relay_store::RelayStoreLimits&);
    bool require_token;
    std::string mailbox;
    size_t prefill;  // envelopes held before
    RelayError error;
    // Limits on size and space count one refusal; a missing mailbox or a missing token counts
    // none.
    int64_t rejected;
  } cases[] = {
      {"unknown mailbox", [](auto&) {}, false, "none", 0, RelayError::NotFound, 0},
      {"mailbox requires a token", [](auto&) {}, true, "mb", 0, RelayError::TokenRequired, 0},
      {"too large", [](auto& l) { l.max_envelope_bytes = 50; }, false, "mb", 0,
       RelayError::TooLarge, 1},
      {"mailbox row cap", [](auto& l) { l.max_envelopes_per_mailbox = 1; }, false, "mb", 1,
       RelayError::QuotaExceeded, 1},
      {"mailbox bytes", [](auto& l) { l.max_mailbox_bytes = 150; }, false, "mb", 1,
       RelayError::MailboxFull, 1},
      {"pending rows", [](auto& l) { l.max_pending_envelopes = 1; }, false, "mb", 1,
       RelayError::QuotaExceeded, 1},
      {"database size", [](auto& l) { l.max_db_bytes = 4096; }, false, "mb", 0,
       RelayError::QuotaExceeded, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto limits = mail_limits();
    // The limit is in force from the start, so the prefill runs under it too and has to fit: 150
    // mailbox bytes take one envelope and not a second.
    c.limit(limits);
    FileStore f(limits);
    auto& store = f.store();
    MUST(store.register_mailbox("mb", kOwner, 0));
    for (size_t i = 0; i < c.prefill; ++i) {
      MUST(store.enqueue_replica(make_envelope("p" + std::to_string(i), "mb"), 3600, 100));
    }
    // Comes after the prefill, whose replicas would otherwise be refused with TokenRequired.
    if (c.require_token) MUST(store.set_mailbox_require_token("mb", kOwner, true));
    EXPECT_EQ(store.enqueue_replica(make_envelope("a", c.mailbox), 3600, 100).error(), c.error);
    EXPECT_EQ(MUST(store.accounting()).rejected_quota, c.rejected);
    f.expect_bytes_consistent();
  }
}

TEST(RelayReplica, FailureAfterTheInsertLeavesNoRow) {
  // Two writes besides the envelope's own insert. A failure in either must take the inserted row
  // back with it.
  for (const char* event : {"UPDATE ON mailboxes", "INSERT ON relay_accounting"}) {
    SCOPED_TRACE(event);
    FileStore f;
    auto& store = f.store();
    MUST(store.register_mailbox("mb", kOwner, 0));
    f.inject_failure(event);
    EXPECT_EQ(store.enqueue_replica(make_envelope("a", "mb"), 3600, 100).error(),
              RelayError::Internal);
    f.heal();
    EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelopes;"), 0);
    f.expect_bytes_consistent();
    // False means newly stored. A row left over from the failed attempt would make this answer
    // true.
    EXPECT_FALSE(MUST(store.enqueue_replica(make_envelope("a", "mb"), 3600, 100)));
    f.expect_bytes_consistent();
  }
}

}  // namespace
