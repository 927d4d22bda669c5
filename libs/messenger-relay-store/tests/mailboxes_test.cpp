/*
 * Exercises the mailbox side of the relay store: registration and ownership, acknowledgement with
 * its tombstones, wiping and owner-held settings. Tests that look at rows build a FileStore, drive
 * the store through its calls and read the tables through the second connection, so an answer and
 * the rows behind it are checked separately. Mail goes in through enqueue, while prekeys are
 * written as raw rows. The failure tests plant a trigger, expect the call to leave the tables as
 * they were, and heal before reading on.
 */
#include <gtest/gtest.h>

#include "json/codec.h"
#include "mail_test_util.h"

namespace {

using namespace mail_test;
using messenger_relay_store::ack_tombstone_key;
using messenger_relay_store::WipeReceipt;

const base::Bytes kStranger = {'s', 't', 'r', 'a', 'n', 'g', 'e', 'r'};

TEST(RelayMailboxRegistration, KeepsTheFirstOwner) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 125));
  // Stored times drop to the minute: 125 - 125 % 60 = 120.
  EXPECT_EQ(f.scalar("SELECT created_at FROM mailboxes WHERE id = 'mb';"), 120);
  EXPECT_EQ(f.scalar("SELECT last_seen_at FROM mailboxes WHERE id = 'mb';"), 120);
  EXPECT_EQ(f.scalar("SELECT mode = 'Public' AND require_token = 0 AND read_token_hash IS NULL"
                     " FROM mailboxes;"),
            1);

  // The owner registering again only records activity.
  MUST(store.register_mailbox("mb", kOwner, 300));
  EXPECT_EQ(f.scalar("SELECT last_seen_at FROM mailboxes WHERE id = 'mb';"), 300);
  EXPECT_EQ(f.scalar("SELECT created_at FROM mailboxes WHERE id = 'mb';"), 120);

  // Anyone else is refused, and the mailbox stays the owner's.
  EXPECT_EQ(store.register_mailbox("mb", kStranger, 400).error(), RelayError::Unauthorized);
  MUST(store.authorize_owner("mb", kOwner));
  EXPECT_EQ(store.authorize_owner("mb", kStranger).error(), RelayError::Unauthorized);
  // The refused call at 400 would have stored 360, so 300 shows that a failed registration does
  // not count as activity.
  EXPECT_EQ(f.scalar("SELECT last_seen_at FROM mailboxes WHERE id = 'mb';"), 300);

  EXPECT_EQ(store.register_mailbox("mb2", {}, 0).error(), RelayError::Malformed);
  // The token is wrong as well as empty, yet the answer is Malformed: its shape decides before
  // ownership does.
  EXPECT_EQ(store.authorize_owner("mb", {}).error(), RelayError::Malformed);
  EXPECT_EQ(store.authorize_owner("unknown", kOwner).error(), RelayError::NotFound);
}

TEST(RelayMailboxRegistration, CountCapRefusesNewIdsOnly) {
  auto limits = mail_limits();
  limits.max_mailboxes = 2;
  auto store = MUST(RelayStore::open_in_memory(limits, RelayMode::Public));
  MUST(store.register_mailbox("a", kOwner, 0));
  MUST(store.register_mailbox("b", kOwner, 0));
  EXPECT_EQ(store.register_mailbox("c", kOwner, 0).error(), RelayError::QuotaExceeded);
  EXPECT_EQ(MUST(store.accounting()).rejected_quota, 1);
  // With the table full at two, a known id still registers because the cap applies to new rows,
  // and the rejection counter stays at 1.
  MUST(store.register_mailbox("a", kOwner, 60));
  EXPECT_EQ(MUST(store.accounting()).rejected_quota, 1);
}

TEST(RelayMailboxRegistration, TouchOnlyRaisesLastSeen) {
  FileStore f;
  MUST(f.store().register_mailbox("mb", kOwner, 600));
  f.store().touch_mailbox("mb", 1000);
  EXPECT_EQ(f.scalar("SELECT last_seen_at FROM mailboxes;"), 960);
  // 100 rounds down to 60, which is below 960; taking it would make the mailbox look idle for
  // longer than it was.
  f.store().touch_mailbox("mb", 100);
  EXPECT_EQ(f.scalar("SELECT last_seen_at FROM mailboxes;"), 960);
  f.store().touch_mailbox("unknown", 100);  // no answer, no failure
}

// The lengths keep the two ids apart: without them, ab with c and a with bc would both hash the
// bytes abc, and an ack in one mailbox could block an id in another. The fixed digests pin the
// byte layout, since a changed key would no longer match tombstones already stored.
TEST(RelayMailboxTombstone, KeyFramesBothIdsWithLittleEndianLengths) {
  // Expected values from b3sum over the framed bytes.
  EXPECT_EQ(ack_tombstone_key("m", "e"),
            "20cd7879f53926380611b0aa31069a340392e6ce0fc7266f99d8f2c5f2690c5c");
  EXPECT_EQ(ack_tombstone_key("mb1", "env1"),
            "00568193a2a3f9a0ad1c81b3f60940829df21f0c66822f40f9959cad3cf5d7e6");
  EXPECT_NE(ack_tombstone_key("ab", "c"), ack_tombstone_key("a", "bc"));
}

TEST(RelayMailboxAck, DeletesHeldRowsAndTombstonesThem) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  MUST(store.register_mailbox("other", kOwner, 0));
  auto a = make_envelope("a", "mb");
  auto b = make_envelope("b", "mb");
  auto elsewhere = make_envelope("c", "other");
  for (const auto& e : {a, b, elsewhere}) MUST(enqueue(store, e, 100));

  // Of the four ids, a counts once despite being listed twice, x is not held, and c belongs to the
  // other mailbox. So the result, the tombstones and delivered_envelopes all come to 1.
  EXPECT_EQ(MUST(store.ack("mb", kOwner, {"a", "a", "x", "c"}, 130)), 1u);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelope_acks;"), 1);
  EXPECT_EQ(f.scalar("SELECT acked_at FROM envelope_acks;"), 120);
  EXPECT_EQ(ids_of(MUST(store.poll_after("mb", kOwner, 10, std::nullopt, 130))),
            std::vector<std::string>{"b"});
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelopes WHERE envelope_id = 'c';"), 1);
  auto counters = MUST(store.accounting());
  EXPECT_EQ(counters.delivered_envelopes, 1);
  f.expect_bytes_consistent();

  EXPECT_EQ(store.ack("mb", kStranger, {"b"}, 130).error(), RelayError::Unauthorized);
  EXPECT_EQ(store.ack("mb", {}, {"b"}, 130).error(), RelayError::Malformed);
  EXPECT_EQ(store.ack("none", kOwner, {"b"}, 130).error(), RelayError::NotFound);
}

// The tombstone lasts for the message life plus one minute, measured from its stored time. With
// acked_at 120, second 120 + ttl + 59 is still inside and 120 + ttl + 60 is outside. The extra
// minute covers the up to 59 seconds that rounding took off acked_at.
TEST(RelayMailboxAck, TombstoneRefusesTheIdInItsMailboxForTheWindow) {
  FileStore f;
  auto& store = f.store();
  const int64_t ttl = int64_t(mail_limits().message_ttl_secs);
  MUST(store.register_mailbox("mb", kOwner, 0));
  MUST(store.register_mailbox("other", kOwner, 0));
  auto a = make_envelope("a", "mb");
  MUST(enqueue(store, a, 100));
  MUST(store.ack("mb", kOwner, {"a"}, 130));  // tombstone at 120

  EXPECT_TRUE(MUST(store.acked_within_tombstone(a, 120 + ttl + 59)));
  EXPECT_EQ(enqueue(store, a, 120 + ttl + 59).error(), RelayError::Replay);
  // Inside the window a replica is answered with true where the first endpoint answers Replay, so
  // the two paths treat a tombstoned id differently.
  EXPECT_TRUE(MUST(store.enqueue_replica(a, 120 + ttl + 59 + 3600, 120 + ttl + 59)));
  EXPECT_FALSE(MUST(store.acked_within_tombstone(a, 120 + ttl + 60)));

  // Another mailbox's id space is untouched by it.
  auto moved = make_envelope("a", "other");
  EXPECT_FALSE(MUST(store.acked_within_tombstone(moved, 200)));
  EXPECT_FALSE(MUST(enqueue(store, moved, 200)).repeated);
  f.expect_bytes_consistent();
}

TEST(RelayMailboxAck, FailurePartWayAcknowledgesNothing) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  for (const char* id : {"a", "b"}) MUST(enqueue(store, make_envelope(id, "mb"), 100));
  // An ack has to change the mailbox's totals as well as delete rows, so breaking the UPDATE stops
  // it midway. The two envelopes, the empty tombstone table and the zero counter then show that
  // the whole call rolled back.
  f.inject_failure("UPDATE ON mailboxes");
  EXPECT_EQ(store.ack("mb", kOwner, {"a", "b"}, 130).error(), RelayError::Internal);
  f.heal();
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelopes;"), 2);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelope_acks;"), 0);
  EXPECT_EQ(MUST(store.accounting()).delivered_envelopes, 0);
  f.expect_bytes_consistent();
}

// Writes past the store, so no counter is raised for these rows. A mailbox has one bundle, so call
// this once for each; the name is pasted into the SQL and must hold no quote.
void add_prekeys(FileStore& f, const std::string& mailbox, int count) {
  MUST(
      f.db().execute("INSERT INTO prekey_bundles(mailbox_id, bundle_version, signed_prekey_blob,"
                     " signed_prekey_sig, updated_at) VALUES('" +
                     mailbox + "', 1, X'01', X'02', 0);"));
  for (int i = 0; i < count; ++i) {
    MUST(
        f.db().execute("INSERT INTO one_time_prekeys(mailbox_id, prekey_blob, created_at)"
                       " VALUES('" +
                       mailbox + "', X'03', 0);"));
  }
}

TEST(RelayMailboxWipe, RemovesEnvelopesAndPrekeysAndAnswersTheReceipt) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  MUST(store.register_mailbox("other", kOwner, 0));
  for (const char* id : {"a", "b", "c"}) MUST(enqueue(store, make_envelope(id, "mb"), 100));
  MUST(enqueue(store, make_envelope("d", "other"), 100));
  MUST(store.set_mailbox_require_token("mb", kOwner, true));
  add_prekeys(f, "mb", 4);
  add_prekeys(f, "other", 1);
  int64_t before = MUST(store.accounting()).stored_bytes;
  // Summed before the wipe, since the rows are gone afterwards. The exact drop in stored_bytes
  // also shows that envelope d in the other mailbox still counts.
  int64_t removed = f.scalar("SELECT SUM(size_bytes) FROM envelopes WHERE mailbox_id = 'mb';");

  auto receipt = MUST(store.wipe_mailbox("mb", kOwner));
  EXPECT_EQ(wire_json::to_json(receipt),
            "{\"envelopes_removed\":3,\"prekeys_removed\":4,\"note\":\"Relay mailbox wiped. "
            "On-chain registration is irreversible and is NOT affected.\"}");
  EXPECT_EQ(MUST(store.accounting()).stored_bytes, before - removed);
  EXPECT_EQ(f.scalar("SELECT total_bytes FROM mailboxes WHERE id = 'mb';"), 0);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM prekey_bundles WHERE mailbox_id = 'mb';"), 0);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM one_time_prekeys WHERE mailbox_id = 'other';"), 1);
  // Unlike an ack, a wipe leaves no tombstones.
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelope_acks;"), 0);
  // The mailbox itself, its owner and its settings stay.
  EXPECT_EQ(f.scalar("SELECT require_token FROM mailboxes WHERE id = 'mb';"), 1);
  MUST(store.authorize_owner("mb", kOwner));
  f.expect_bytes_consistent();

  // Wiping an empty mailbox succeeds with zero counts, so an owner can repeat the call.
  auto again = MUST(store.wipe_mailbox("mb", kOwner));
  EXPECT_EQ(again, (WipeReceipt{0, 0}));
  EXPECT_EQ(store.wipe_mailbox("mb", kStranger).error(), RelayError::Unauthorized);
}

TEST(RelayMailboxWipe, FailurePartWayRemovesNothing) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  for (const char* id : {"a", "b"}) MUST(enqueue(store, make_envelope(id, "mb"), 100));
  add_prekeys(f, "mb", 2);
  // Fails after the envelopes and prekeys are already deleted.
  f.inject_failure("DELETE ON prekey_bundles");
  EXPECT_EQ(store.wipe_mailbox("mb", kOwner).error(), RelayError::Internal);
  f.heal();
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelopes;"), 2);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM one_time_prekeys;"), 2);
  f.expect_bytes_consistent();
  // With the trigger gone the same call goes through, so the failed attempt left nothing that
  // blocks a retry.
  EXPECT_EQ(MUST(store.wipe_mailbox("mb", kOwner)).envelopes_removed, 2u);
  f.expect_bytes_consistent();
}

TEST(RelayMailboxSettings, RequireTokenNeedsTheOwner) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  MUST(store.set_mailbox_require_token("mb", kOwner, true));
  EXPECT_EQ(f.scalar("SELECT require_token FROM mailboxes;"), 1);
  EXPECT_EQ(store.set_mailbox_require_token("mb", kStranger, false).error(),
            RelayError::Unauthorized);
  EXPECT_EQ(store.set_mailbox_require_token("mb", {}, false).error(), RelayError::Malformed);
  MUST(store.set_mailbox_require_token("mb", kOwner, false));
  EXPECT_EQ(f.scalar("SELECT require_token FROM mailboxes;"), 0);
  EXPECT_EQ(store.set_mailbox_read_token("mb", kStranger, kStranger, 0, 0).error(),
            RelayError::Unauthorized);
}

}  // namespace
