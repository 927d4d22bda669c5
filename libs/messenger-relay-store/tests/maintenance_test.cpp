/*
 * Checks the store's upkeep: the statistics for the operator, the sweep of what has expired or
 * been abandoned, and the return of free pages. Tests seed rows straight into the tables with
 * chosen deadlines, raise the matching counters by hand, run cleanup_expired at a fixed time, and
 * compare rows and counters afterwards. Rows and counters have to be seeded together, because the
 * sweep lowers the counters by what it deletes. Deadlines are tested on both sides of the
 * boundary, one second apart.
 */
#include <gtest/gtest.h>

#include "objects_test_util.h"

namespace {

using namespace relay_objects_test;
using messenger_relay_store::AdminStats;

// A whole number of hours (500,000 of them), so rounding to the minute or the hour leaves it
// unchanged and the deadlines below stay exact.
constexpr int64_t kT = 1'800'000'000;

// A file store with helpers that seed mailboxes, envelopes and prekeys the way admission and
// publication leave them (counters included).
struct Seeded : FileStore {
  using FileStore::FileStore;

  // A nonzero total_bytes makes a mailbox that claims bytes without holding an envelope, which the
  // abandoned-mailbox test needs.
  void mailbox(const std::string& id, int64_t last_seen_at, int64_t total_bytes = 0) {
    exec(
        "INSERT INTO mailboxes(id, owner_token_hash, mode, total_bytes, created_at,"
        " last_seen_at) VALUES('" +
        id + "', zeroblob(32), 'public', " + std::to_string(total_bytes) + ", 0, " +
        std::to_string(last_seen_at) + ");");
    MUST(store.bump("registered_mailboxes", 1));
  }
  // The mailbox row must exist first: the UPDATE would otherwise match nothing, and the store-wide
  // counters would rise without the mailbox's own. The nonce is the id's bytes, so distinct ids
  // give distinct nonces.
  void envelope(const std::string& id, const std::string& mailbox, int64_t size,
                int64_t expires_at) {
    exec(
        "INSERT INTO envelopes(envelope_id, mailbox_id, envelope, size_bytes, nonce,"
        " received_at, expires_at) VALUES('" +
        id + "', '" + mailbox + "', X'00', " + std::to_string(size) + ", CAST('" + id +
        "' AS BLOB), 0, " + std::to_string(expires_at) +
        ");"
        "UPDATE mailboxes SET total_bytes = total_bytes + " +
        std::to_string(size) + ", envelope_count = envelope_count + 1 WHERE id = '" + mailbox +
        "';");
    MUST(store.bump("stored_bytes", size));
    MUST(store.bump("held_envelopes", 1));
  }
  void bundle(const std::string& mailbox, int64_t updated_at, int prekeys) {
    exec(
        "INSERT INTO prekey_bundles(mailbox_id, bundle_version, signed_prekey_blob,"
        " signed_prekey_sig, updated_at) VALUES('" +
        mailbox + "', 1, X'01', X'02', " + std::to_string(updated_at) + ");");
    // Two one-byte blobs, the mailbox name and a fixed 64. For bundle("a", kT, 5) that is 2 + 1 +
    // 64 = 67, and the five prekeys add 1 + 1 + 64 = 66 each, 397 in total.
    MUST(store.bump("prekey_bytes", 2 + int64_t(mailbox.size()) + 64));
    for (int i = 0; i < prekeys; ++i) prekey(mailbox);
  }
  // Needs no bundle, so it can also leave stray keys.
  void prekey(const std::string& mailbox) {
    exec("INSERT INTO one_time_prekeys(mailbox_id, prekey_blob, created_at) VALUES('" + mailbox +
         "', X'03', 0);");
    MUST(store.bump("prekey_bytes", 1 + int64_t(mailbox.size()) + 64));
    MUST(store.bump("held_prekeys", 1));
  }
  int64_t rows(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table + ";"); }
};

TEST(RelayStoreAdminStats, FreshStoreCountsNothing) {
  auto store = memory_store();
  EXPECT_EQ(MUST(store.admin_stats()), AdminStats{});
}

TEST(RelayStoreAdminStats, CountsRowsAndCounters) {
  Seeded s;
  s.mailbox("a", kT);
  s.mailbox("b", kT);
  s.envelope("e1", "a", 100, kT + 100);
  s.envelope("e2", "a", 50, kT + 100);
  s.envelope("e3", "b", 25, kT + 100);
  s.bundle("a", kT, 5);  // at the watermark: low
  s.bundle("b", kT, 6);
  s.bundle("c", kT, 0);  // empty pool: low
  s.prekey("orphan");    // counted, though no bundle holds it
  MUST(s.store.bump("accepted_envelopes", 4));
  MUST(s.store.bump("duplicate_receipts", 2));
  MUST(s.store.bump("rejected_quota", 3));
  MUST(s.store.bump("expired_envelopes", 9));
  MUST(s.store.bump("stored_blob_bytes", 7));
  MUST(s.store.bump("delivered_envelopes", 11));  // not reported

  // Bytes are 100 + 50 + 25 = 175 and prekeys 5 + 6 + 0 + 1 = 12. Mailboxes stay at 2 because c
  // has a bundle but no mailbox row; the same c still counts as low, while orphan, having no
  // bundle, does not.
  AdminStats expected;
  expected.total_mailboxes = 2;
  expected.stored_envelopes = 3;
  expected.stored_bytes = 175;
  expected.stored_blob_bytes = 7;
  expected.expired_envelopes = 9;
  expected.rejected_quota = 3;
  expected.accepted_envelopes = 4;
  expected.duplicate_receipts = 2;
  expected.total_prekeys = 12;
  expected.low_watermark_mailboxes = 2;
  EXPECT_EQ(MUST(s.store.admin_stats()), expected);
}

TEST(RelayStoreSweep, NothingExpiredChangesNothing) {
  Seeded s;
  s.mailbox("a", kT);
  s.envelope("e1", "a", 100, kT + 1);
  MUST(s.store.bump("expired_envelopes", 7));
  // An envelope is live while expires_at is above the sweep time, so kT + 1 survives a sweep at
  // kT. The counter seeded with 7 shows that an empty sweep neither adds to it nor resets it.
  EXPECT_EQ(MUST(s.store.cleanup_expired(kT)), 0u);
  EXPECT_EQ(MUST(s.store.accounting()).expired_envelopes, 7);
  EXPECT_EQ(s.rows("envelopes"), 1);
  s.expect_counters_match_rows();
}

TEST(RelayStoreSweep, MailboxTotalNeverGoesNegative) {
  Seeded s;
  s.mailbox("a", kT);
  s.envelope("e1", "a", 300, kT - 5);
  s.envelope("e2", "a", 200, kT);
  // The rows removed hold 300 + 200 = 500, more than the 400 claimed here. A plain subtraction
  // would give -100; the total stops at 0 instead.
  s.exec("UPDATE mailboxes SET total_bytes = 400;");
  MUST(s.store.bump("stored_bytes", 1000));
  EXPECT_EQ(MUST(s.store.cleanup_expired(kT)), 2u);
  EXPECT_EQ(s.scalar("SELECT total_bytes FROM mailboxes;"), 0);
  auto counters = MUST(s.store.accounting());
  EXPECT_EQ(counters.stored_bytes, 1000);  // 1500 − 500
  EXPECT_EQ(counters.expired_envelopes, 2);
}

TEST(RelayStoreSweep, EachKindGoesAtItsDeadline) {
  auto limits = object_limits();
  limits.message_ttl_secs = 3600;
  Seeded s(limits);
  s.mailbox("a", kT);
  for (auto [suffix, expires] : {std::pair{"due", kT}, std::pair{"kept", kT + 1}}) {
    std::string id = suffix, at = std::to_string(expires);
    s.envelope("env-" + id, "a", 10, expires);
    s.exec("INSERT INTO blobs VALUES('" + id + "', X'00', 1, 0, " + at +
           ");"
           "INSERT INTO invites VALUES('" +
           id + "', X'00', 1, 0, " + at +
           ", 1);"
           "INSERT INTO cloud_backups VALUES('" +
           id + "', X'00', 0, 1, " + at +
           ");"
           "INSERT INTO device_lists VALUES('" +
           id + "', X'00', 1, 0, 1, " + at +
           ");"
           "INSERT INTO group_relays VALUES('" +
           id + "', X'00', 0, 1, " + at + ");");
  }
  // The raw inserts above raise no counter, and the two blobs are one byte each, so both counters
  // are brought up by 2 to agree with the rows.
  MUST(s.store.bump("stored_bytes", 2));
  MUST(s.store.bump("stored_blob_bytes", 2));
  // Rate rows live two windows, spent nonces 90 days, tombstones the message life plus 60 s.
  s.exec("INSERT INTO rate_limits VALUES('due', " + std::to_string(kT - 7200 - 1) +
         ", 1);"
         "INSERT INTO rate_limits VALUES('kept', " +
         std::to_string(kT - 7200) +
         ", 1);"
         "INSERT INTO spent_tokens VALUES(zeroblob(32), " +
         std::to_string(kT - 7776000) +
         ");"
         "INSERT INTO spent_tokens VALUES(X'" +
         std::string(64, 'f') + "', " + std::to_string(kT - 7776000 + 1) +
         ");"
         "INSERT INTO envelope_acks VALUES('due', " +
         std::to_string(kT - 3600 - 60) +
         ");"
         "INSERT INTO envelope_acks VALUES('kept', " +
         std::to_string(kT - 3600 - 59) + ");");

  // The result counts envelopes alone, although rows of eight other kinds go in the same sweep.
  // Note the edges: a spent nonce or tombstone goes when its age reaches the limit, while a rate
  // row exactly 7200 seconds old stays and one of 7201 goes.
  EXPECT_EQ(MUST(s.store.cleanup_expired(kT)), 1u);
  for (const char* table : {"blobs", "invites", "cloud_backups", "device_lists", "group_relays"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(s.rows(table), 1);
  }
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM blobs WHERE blob_id = 'kept';"), 1);
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM envelopes WHERE envelope_id = 'env-kept';"), 1);
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM rate_limits WHERE key = 'kept';"), 1);
  EXPECT_EQ(s.rows("rate_limits"), 1);
  EXPECT_EQ(s.scalar("SELECT spent_at FROM spent_tokens;"), kT - 7776000 + 1);
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM envelope_acks WHERE envelope_id = 'kept';"), 1);
  EXPECT_EQ(s.rows("envelope_acks"), 1);
  s.expect_counters_match_rows();
  EXPECT_EQ(MUST(s.store.accounting()).expired_envelopes, 1);
}

// Zero switches this part of the sweep off instead of meaning an immediate deadline; otherwise a
// mailbox last seen at 0 would be gone.
TEST(RelayStoreSweep, NoAbandonedMailboxSweepWhenItsLifeIsZero) {
  Seeded s;  // abandoned_mailbox_ttl_secs 0
  s.mailbox("old", 0);
  s.bundle("old", 0, 3);
  MUST(s.store.cleanup_expired(kT));
  EXPECT_EQ(s.rows("mailboxes"), 1);
  EXPECT_EQ(s.rows("prekey_bundles"), 1);
  EXPECT_EQ(s.rows("one_time_prekeys"), 3);
}

TEST(RelayStoreSweep, AbandonedMailboxesGoWithTheirStaleBundles) {
  auto limits = object_limits();
  limits.abandoned_mailbox_ttl_secs = 86400;
  Seeded s(limits);
  // The cutoff is inclusive: last seen at c is abandoned, at c + 1 is active. A mailbox must also
  // hold no bytes and have no fresh bundle to go. A stale bundle goes with its prekeys even where
  // the mailbox stays, as for "holds bytes". Two of six mailboxes go here, below the floor of
  // eight.
  const int64_t c = kT - 86400;
  s.mailbox("empty", c);
  s.bundle("empty", c, 3);
  s.mailbox("holds bytes", c, 1);
  s.bundle("holds bytes", c, 2);
  s.mailbox("holds an envelope", c);
  s.envelope("e1", "holds an envelope", 10, kT + 100);
  s.mailbox("active", c + 1);
  s.mailbox("fresh bundle", c);
  s.bundle("fresh bundle", c + 1, 2);
  s.mailbox("no bundle, stray keys", c);
  s.prekey("no bundle, stray keys");

  EXPECT_EQ(MUST(s.store.cleanup_expired(kT)), 0u);
  // DISTINCT folds several prekeys of one mailbox into one name, and the ordering lets the result
  // be compared with a sorted list.
  auto kept = [&](const std::string& table, const std::string& column) {
    std::vector<std::string> out;
    auto statement =
        MUST(s.db.prepare("SELECT DISTINCT " + column + " FROM " + table + " ORDER BY 1;"));
    while (MUST(statement.step())) out.push_back(statement.column_text(0));
    return out;
  };
  EXPECT_EQ(
      kept("mailboxes", "id"),
      (std::vector<std::string>{"active", "fresh bundle", "holds an envelope", "holds bytes"}));
  EXPECT_EQ(kept("prekey_bundles", "mailbox_id"), std::vector<std::string>{"fresh bundle"});
  EXPECT_EQ(kept("one_time_prekeys", "mailbox_id"), std::vector<std::string>{"fresh bundle"});
}

// A sweep that would take more than half of the registered mailboxes at once (and at least eight)
// is what a clock that jumped ahead makes of a live relay: it stops and keeps all of them, and
// their prekeys too, unless the operator took the jump as time gone by.
TEST(RelayStoreSweep, AMassRemovalOfMailboxesStopsUnlessAccepted) {
  auto limits = object_limits();
  limits.abandoned_mailbox_ttl_secs = 86400;
  const int64_t stale = kT - 86400;
  // Both conditions must hold for a stop. Nine of sixteen is over half (18 > 16) and at least
  // eight, so nothing goes; eight of sixteen is exactly half and goes; seven of seven is over half
  // but below eight and goes.
  struct Case {
    const char* what;
    int abandoned, active;
    bool accepted;
    int64_t left;
  } cases[] = {
      {"all of twelve", 12, 0, false, 12},
      {"nine of sixteen", 9, 7, false, 16},
      {"eight of sixteen", 8, 8, false, 8},
      {"seven of seven, below the floor", 7, 0, false, 0},
      {"all of twelve, accepted", 12, 0, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Seeded s(limits);
    for (int i = 0; i < c.abandoned; ++i) {
      s.mailbox("old-" + std::to_string(i), stale);
      s.bundle("old-" + std::to_string(i), stale, 2);
    }
    for (int i = 0; i < c.active; ++i) s.mailbox("live-" + std::to_string(i), kT);
    MUST(s.store.cleanup_expired(kT, c.accepted));
    EXPECT_EQ(s.rows("mailboxes"), c.left);
    // The active mailboxes have no bundles, so either the abandoned ones' bundles are all there,
    // when no mailbox went, or none are.
    EXPECT_EQ(s.rows("prekey_bundles"), c.left == c.abandoned + c.active ? c.abandoned : 0);
    s.expect_counters_match_rows();
  }
}

// Expired and live envelopes in two mailboxes, expired and live blobs, an expired invite and an
// abandoned mailbox, with every counter matching the rows.
void seed_for_failures(Seeded& s) {
  s.mailbox("a", kT);
  s.mailbox("b", kT);
  s.mailbox("gone", 0);
  s.envelope("a1", "a", 300, kT - 10);
  s.envelope("a2", "a", 200, kT + 10);
  s.envelope("b1", "b", 150, kT);
  s.envelope("b2", "b", 50, kT - 1);
  // Blobs of 1000, 2000 and 3000 bytes, stored an hour before kT. The first two lived 60 seconds
  // and are overdue; the third lasts until kT + 82800.
  for (auto [fill, life] : {std::pair{1, 60}, std::pair{2, 60}, std::pair{3, 86400}}) {
    base::Bytes bytes(1000 * fill, uint8_t(fill));
    MUST(s.store.put_object_with_ttl(blob_id_of(bytes), bytes, kSender, kT - 3600, life));
  }
  MUST(s.store.put_invite("invite", base::Bytes(8, 1), 60, 1, kT - 3600));
  s.exec("INSERT INTO envelope_acks VALUES('tombstone', 0);");
  s.expect_counters_match_rows();
}

TEST(RelayStoreSweep, CountersMatchRowsAfterAFailureAnywhere) {
  // One failure for each kind of write the sweep makes, so that it breaks off at different points.
  const char* failures[] = {
      "BEFORE DELETE ON envelopes",
      "BEFORE UPDATE ON mailboxes",
      "BEFORE INSERT ON relay_accounting WHEN NEW.key = 'expired_envelopes'",
      "BEFORE DELETE ON blobs",
      // Held from the opening on, so its change is an update.
      "BEFORE UPDATE ON relay_accounting WHEN NEW.key = 'stored_blob_bytes'",
      "BEFORE DELETE ON invites",
      "BEFORE DELETE ON envelope_acks",
      "BEFORE DELETE ON mailboxes",
  };
  auto limits = object_limits();
  limits.abandoned_mailbox_ttl_secs = 86400;
  for (const char* failure : failures) {
    SCOPED_TRACE(failure);
    Seeded s(limits);
    seed_for_failures(s);
    s.fail_on(failure);
    auto swept = s.store.cleanup_expired(kT);
    ASSERT_FALSE(swept.has_value());
    EXPECT_EQ(swept.error().kind, messenger_relay_store::RelayStoreError::Kind::Db);
    s.expect_counters_match_rows();
    // Whatever part was committed before the failure, the counter has to equal the envelopes
    // really gone: 0 while four rows remain, 3 once a single one does.
    EXPECT_EQ(MUST(s.store.accounting()).expired_envelopes, 4 - s.rows("envelopes"));

    s.stop_failing();
    MUST(s.store.cleanup_expired(kT));
    s.expect_counters_match_rows();
    EXPECT_EQ(s.rows("envelopes"), 1);
    EXPECT_EQ(s.rows("blobs"), 1);
    EXPECT_EQ(s.rows("invites"), 0);
    EXPECT_EQ(s.rows("mailboxes"), 2);
    auto counters = MUST(s.store.accounting());
    // The two sweeps together count three, so envelopes removed before the failure are not counted
    // again. What remains is a2 with 200 bytes and the 3000-byte blob.
    EXPECT_EQ(counters.expired_envelopes, 3);
    EXPECT_EQ(counters.stored_bytes, 200 + 3000);
    EXPECT_EQ(counters.stored_blob_bytes, 3000);
  }
}

TEST(RelayStoreReclaim, ShrinksOnlyWhenPagesAreFree) {
  EXPECT_EQ(MUST(memory_store().reclaim()), 0u);

  Seeded s;
  for (int i = 0; i < 8; ++i) {
    // A different fill for each gives different content and so eight separate blobs, 1.6 million
    // bytes in all. Once swept, their pages are free but still part of the file until reclaim
    // hands them back.
    base::Bytes bytes(200000, uint8_t(i));
    MUST(
        s.store.put_object_with_ttl(blob_id_of(bytes), bytes, base::Bytes(16, uint8_t(i)), kT, 60));
  }
  MUST(s.store.cleanup_expired(kT + 3600));
  uint64_t full = MUST(s.store.db_size_bytes());
  uint64_t shrunk = MUST(s.store.reclaim());
  EXPECT_GT(shrunk, 1000000u);
  EXPECT_EQ(MUST(s.store.db_size_bytes()), full - shrunk);
  // Nothing was freed since the last call, so a repeat has no work and reports 0.
  EXPECT_EQ(MUST(s.store.reclaim()), 0u);
}

}  // namespace
