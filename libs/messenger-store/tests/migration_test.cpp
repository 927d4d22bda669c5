/*
 * Builds database files as they stood at earlier schema versions, opens them through the store and
 * checks that the migration steps bring them to the current schema with their rows kept. Files are
 * prepared over a raw connection, which runs no steps, inside a block that closes it before the
 * store opens the same path. Further tests cover a step that fails halfway, unread counts derived
 * from old read marks, and the joining of contacts that hold the same key. The last test checks
 * the triggers of a newly made file.
 */
#include <gtest/gtest.h>

#include <functional>

#include "fixtures.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/kv.h"
#include "messenger_store/staging.h"
#include "support.h"

namespace {

using messenger_store::EncryptedDb;
using messenger_store::StoreError;
using namespace store_test;

// The first two rows share session id s1 on different devices. That is allowed while the table is
// keyed by contact and device, but collides once the session id becomes the key.
constexpr const char* kSessionRows = R"sql(
INSERT INTO crypto_sessions(contact_id, device_id, session_id, session_blob, trust_state,
  safety_number_hash, updated_at) VALUES
  ('alice', 'd1', 's1', x'01', 'Trusted', 'h', 10),
  ('alice', 'd2', 's1', x'02', 'Trusted', 'h', 11),
  ('bob', 'd1', 's2', x'03', 'Trusted', 'h', 12);
)sql";

// One starting file and what must hold after opening it. The version and the schema objects are
// compared for each case before check runs, so an empty check still tests the steps themselves.
struct MigrationCase {
  const char* name;
  std::string fixture;  // raw SQL run on a keyed empty file
  std::function<void(EncryptedDb&)> check;
};

std::vector<MigrationCase> migration_cases() {
  return {
      {"version 0, empty", "", [](EncryptedDb&) {}},
      {"version 0 with an early key-value table",
       "CREATE TABLE security_state(key TEXT PRIMARY KEY, value BLOB NOT NULL);"
       "INSERT INTO security_state VALUES('early', x'0a');",
       [](EncryptedDb& db) {
         // The file already has a security_state table while its version is still 0, so the step
         // that creates this table has to accept the existing one and keep its row.
         EXPECT_EQ(messenger_store::get_blob(db, "early"), base::Bytes{0x0a});
       }},
      {"negative version runs every step", "PRAGMA user_version = -3;", [](EncryptedDb&) {}},
      {"version 4, sessions keyed by contact device",
       std::string(kSchemaV4) + kSessionRows +
           "INSERT INTO chat_messages VALUES('m1','c1','out',NULL,'Sending',x'00',0,1,1);",
       [](EncryptedDb& db) {
         // The repeated session id keeps its first row; distinct ids all survive.
         EXPECT_EQ(texts(db,
                         "SELECT session_id || ':' || contact_id || ':' || device_id "
                         "FROM crypto_sessions ORDER BY session_id"),
                   (std::vector<std::string>{"s1:alice:d1", "s2:bob:d1"}));
         // A message row goes along to show that rebuilding the sessions table leaves the chat
         // history alone.
         EXPECT_EQ(scalar(db, "SELECT count(*) FROM chat_messages"), 1);
         // Several sessions for one contact device are allowed now.
         MUST(db.connection().execute(
             "INSERT INTO crypto_sessions(session_id, contact_id, device_id, session_blob, "
             "trust_state, safety_number_hash, updated_at) "
             "VALUES('s3','bob','d1',x'04','Trusted','h',13)"));
       }},
      {"version 5, rows kept through steps 6 to 8",
       std::string(kSchemaV4) + kSchemaV4ToV5 +
           "INSERT INTO security_state VALUES('k5', x'05');"
           "INSERT INTO crypto_contacts VALUES('alice', NULL, x'aa', 'Trusted', 1, NULL, NULL);"
           "INSERT INTO chat_threads VALUES('c1', 'alice', 'Trusted', 1, 1);",
       [](EncryptedDb& db) {
         // One row in each of three tables written before step 6, to show that the later steps
         // neither empty nor rebuild them without their contents.
         EXPECT_EQ(messenger_store::get_blob(db, "k5"), base::Bytes{0x05});
         EXPECT_EQ(scalar(db, "SELECT count(*) FROM crypto_contacts"), 1);
         EXPECT_EQ(scalar(db, "SELECT count(*) FROM chat_threads"), 1);
       }},
  };
}

TEST(StoreMigration, FixturesReachTheCurrentVersionWithTheirRows) {
  for (const auto& c : migration_cases()) {
    TempDir dir;
    auto path = dir.file("messenger.db");
    {
      auto raw = raw_open(path);
      MUST(raw.execute("PRAGMA journal_mode=WAL;" + c.fixture));
    }
    auto db = EncryptedDb::open(path, key_of(kKeyFill));
    ASSERT_TRUE(db) << c.name << ": " << messenger_store::debug(db.error());
    EXPECT_EQ(user_version(db->connection()), messenger_store::kSchemaVersion) << c.name;
    // The version number alone would also pass if a step raised it without creating its tables, so
    // the set of schema objects is compared as well.
    EXPECT_EQ(schema_objects(db->connection()), current_schema_objects()) << c.name;
    // The check functions do not know their case, so this trace puts the case name on failures
    // raised inside them.
    SCOPED_TRACE(c.name);
    c.check(*db);
  }
}

TEST(StoreMigration, CurrentFileRunsNoStepAndKeepsRows) {
  TempDir dir;
  auto path = dir.file("messenger.db");
  { auto db = open_store(path); }
  {
    auto raw = raw_open(path);
    // The row goes into a table that step 8 creates. Written over the raw connection, it leaves
    // the version number as the first open set it.
    MUST(raw.execute("INSERT INTO inbound_pending VALUES('e1', 'alice', x'01');"));
  }
  auto db = open_store(path);  // step 8 has no if-missing clause: rerunning it would fail
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM inbound_pending"), 1);
}

TEST(StoreMigration, FailedStepRollsBackWholeAndRunsAgainNextOpen) {
  TempDir dir;
  auto path = dir.file("messenger.db");
  {
    auto raw = raw_open(path);
    // The three scripts together make a file of version 7, so step 8 is the first one due when the
    // store opens it.
    MUST(raw.execute(std::string(kSchemaV4) + kSchemaV4ToV5 + kSchemaV5ToV7));
    // Left over from elsewhere: step 8 creates this table without an if-missing clause.
    MUST(raw.execute("CREATE TABLE pending_attachments(x);"));
  }
  auto failed = EncryptedDb::open(path, key_of(kKeyFill));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreError::Kind::Db);
  {
    auto raw = raw_open(path);
    // The version must still be 7: had the number been raised apart from the step's own changes,
    // the next open would skip a step that never took effect.
    EXPECT_EQ(user_version(raw), 7);
    // Step 8 creates inbound_pending too. Finding it here would mean that half of the step had
    // stayed, and the next run would then fail on that table as it did on pending_attachments.
    EXPECT_FALSE(schema_objects(raw).contains("table inbound_pending"));
    // Removing the leftover table clears the obstacle, so the open below takes up again at version
    // 7 and completes.
    MUST(raw.execute("DROP TABLE pending_attachments;"));
  }
  auto db = open_store(path);
  EXPECT_EQ(schema_objects(db.connection()), current_schema_objects());
}

// A file of version 9: its chats' read marks were kept in "read:<chat>" only. Made from a file
// of this build by taking away what step 10 adds.
TEST(StoreMigration, Version9FileCountsEachChatsUnreadFromItsReadMark) {
  TempDir dir;
  auto path = dir.file("messenger.db");
  { auto db = open_store(path); }
  {
    auto raw = raw_open(path);
    // The triggers are dropped before the messages go in, so nothing counts these rows as they
    // arrive and the totals checked below must come from the step itself. The marks are cast to
    // BLOB because an entry of another SQL type reads as absent. A chat named "read" gives the key
    // "read:read", so just the first "read:" may be cut off to find the chat.
    MUST(raw.execute(R"sql(
      DROP TRIGGER chat_unread_insert; DROP TRIGGER chat_unread_delete;
      DROP TRIGGER chat_unread_update; DROP TABLE chat_unread_counts;
      DROP INDEX idx_chat_messages_chat_direction_created; PRAGMA user_version = 9;
      INSERT INTO chat_messages VALUES('m1','read','in',NULL,'Fetched',x'00',0,100,100),
        ('m2','read','in',NULL,'Fetched',x'00',0,200,200),
        ('m3','read','out',NULL,'Acked',x'00',0,300,300),
        ('m4','read','in',NULL,'Fetched',x'00',0,400,400),
        ('m5','never-read','in',NULL,'Fetched',x'00',0,50,50),
        ('m6','marked-oddly','in',NULL,'Fetched',x'00',0,60,60),
        ('m7','sent-only','out',NULL,'Acked',x'00',0,70,70);
      INSERT INTO security_state VALUES('read:read', CAST('150' AS BLOB)),
        ('read:marked-oddly', CAST('soon' AS BLOB));
    )sql"));
  }
  auto db = open_store(path);
  EXPECT_EQ(user_version(db.connection()), messenger_store::kSchemaVersion);
  // Chat "read" has inbound messages at 100, 200 and 400 and its mark at 150, which leaves 2
  // unread; the outgoing one at 300 does not count. A missing mark and the unreadable "soon" both
  // become 0, so one message is unread in each of those chats. "sent-only" has nothing inbound and
  // gets no row.
  EXPECT_EQ(texts(db,
                  "SELECT chat_id || ' ' || read_at || ' ' || unread FROM chat_unread_counts"
                  " ORDER BY chat_id"),
            (std::vector<std::string>{"marked-oddly 0 1", "never-read 0 1", "read 150 2"}));
  // The first cutoff equals the stored mark and must agree with the kept count of 2. The second,
  // 250, differs from it and leaves just the message at 400.
  EXPECT_EQ(MUST(messenger_store::count_inbound_after(db, "read", 150)), 2);
  EXPECT_EQ(MUST(messenger_store::count_inbound_after(db, "read", 250)), 1);
  // A count from another time than the kept one reads the index, never the messages.
  auto plan = MUST(db.connection().prepare(
      "EXPLAIN QUERY PLAN SELECT COUNT(*) FROM chat_messages WHERE chat_id='read'"
      " AND direction='in' AND created_at > 250"));
  // Column 3 of a query plan row is its readable detail. The rows are joined so that the search
  // below does not depend on which of them names the index.
  std::string steps;
  while (MUST(plan.step())) steps += plan.column_text(3) + "\n";
  EXPECT_NE(steps.find("COVERING INDEX idx_chat_messages_chat_direction_created"),
            std::string::npos)
      << steps;
}

// The file the program wrote for Alice when her history with Bob had split: his request's chat
// and the chat of his typed mailbox, each contact pinning his key (tests/data).
constexpr std::string_view kBob = "inbox-2662079c0e072ed5";
// The same string plays two parts: the id of the second contact, and the mailbox address stored as
// the value of the first contact's "mb:" entry. The join retires it as an id but must keep it as
// an address.
constexpr std::string_view kBobByMailbox = "mb-bob-0000000000";

// A function that returns a value cannot use ASSERT, so an absent file records a failure and
// yields an empty script. The caller's version check then stops the test.
std::string fixture_sql(const char* name) {
  std::ifstream in(std::string(PROFILE_STORE_TEST_DATA) + "/" + name);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StoreMigration, TheTwoContactsOfOnePersonBecomeOneWithTheWholeHistoryInOrder) {
  TempDir dir;
  auto path = dir.file("messenger.db");
  std::vector<std::string> history;
  std::vector<std::string> sessions;
  std::vector<std::string> roots;
  {
    auto raw = raw_open(path);
    MUST(raw.execute("PRAGMA journal_mode=WAL;" + fixture_sql("split_contacts_v8.sql")));
    ASSERT_EQ(user_version(raw), 8);
    // The order of first_seen_at matters: the contact seen first is the one whose id survives the
    // join.
    ASSERT_EQ(texts(raw, "SELECT contact_id FROM crypto_contacts ORDER BY first_seen_at"),
              (std::vector<std::string>{std::string(kBob), std::string(kBobByMailbox)}));
    // The expected history is read from both chats before the migration. Rowid breaks ties between
    // messages of the same time, and the query after the join uses the same order, so the two
    // lists can be compared directly.
    history =
        texts(raw, "SELECT message_id FROM chat_messages WHERE chat_id IN ('" + std::string(kBob) +
                       "','" + std::string(kBobByMailbox) + "') ORDER BY created_at, rowid");
    ASSERT_EQ(history.size(), 4u);
    sessions = texts(raw, "SELECT session_id FROM crypto_sessions ORDER BY session_id");
    // The roots are compared as sorted hex values without their keys, because the join files one
    // of them under a different key name.
    roots = texts(raw,
                  "SELECT hex(value) FROM security_state WHERE key LIKE 'pair_root:%' "
                  "ORDER BY 1");
    ASSERT_EQ(roots.size(), 2u);
  }

  auto db = open_store(path);
  EXPECT_EQ(user_version(db.connection()), messenger_store::kSchemaVersion);
  const std::string bob(kBob);
  EXPECT_EQ(texts(db, "SELECT contact_id || ' ' || trust_state FROM crypto_contacts"),
            std::vector<std::string>{bob + " Unverified"});
  EXPECT_EQ(texts(db, "SELECT chat_id || ' ' || contact_id FROM chat_threads"),
            std::vector<std::string>{bob + " " + bob});
  // Every message, in the order it was written, in the one chat.
  EXPECT_EQ(texts(db, "SELECT message_id FROM chat_messages WHERE chat_id='" + bob +
                          "' ORDER BY created_at, rowid"),
            history);
  // Receipts sit in a chat of their own whose id is built from the contact id, so that id has to
  // follow the join as well.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM chat_messages WHERE chat_id='receipts:" + bob + "'"),
            2);
  // Both sessions with Bob's key stay, under the one contact; the root the other contact used
  // is still listened on.
  EXPECT_EQ(texts(db, "SELECT session_id FROM crypto_sessions ORDER BY session_id"), sessions);
  EXPECT_EQ(scalar(db, "SELECT count(DISTINCT contact_id) FROM crypto_sessions"), 1);
  // One root stays under "pair_root:" and the other moves to "pair_root_loser:". Sorting by value
  // checks that both are kept, without fixing which key holds which.
  EXPECT_EQ(texts(db, "SELECT hex(value) FROM security_state WHERE key IN ('pair_root:" + bob +
                          "', 'pair_root_loser:" + bob + "') ORDER BY 1"),
            roots);
  // Where his messages go is still the mailbox his own contact learnt.
  EXPECT_EQ(messenger_store::get_text(db, "mb:" + bob), kBobByMailbox);
  // No key may still contain the retired id. This looks at keys alone, since the "mb:" entry
  // rightly holds the same string as its value.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM security_state WHERE key LIKE '%" +
                           std::string(kBobByMailbox) + "%'"),
            0);
}

// A store at the previous version holding `rows`, opened again: the join step runs on them.
EncryptedDb joined_store(const std::filesystem::path& path, const std::string& rows) {
  { auto db = open_store(path); }
  {
    auto raw = raw_open(path);
    MUST(raw.execute(rows + "PRAGMA user_version = 8;"));
  }
  return open_store(path);
}

// Builds the SQL for one contact whose key record is JSON stored as a BLOB. The ed25519 value is
// the same for all contacts and just the curve25519 value varies, so contacts that stay apart do
// so because of the latter. The arguments are pasted in unescaped and must not contain a single
// quote.
std::string contact_row(const std::string& id, const std::string& curve, const std::string& trust,
                        int first_seen) {
  return "INSERT INTO crypto_contacts VALUES('" + id +
         "', NULL, CAST('{\"ed25519_b64\":\"e\","
         "\"curve25519_b64\":\"" +
         curve + "\"}' AS BLOB), '" + trust + "', " + std::to_string(first_seen) + ", NULL, NULL);";
}

TEST(StoreMigration, JoinedContactsKeepTheMoreGuardedTrustAndTheSurvivorsOwnEntries) {
  // In the rows, the contact with the lower first_seen number gives the surviving id. Its trust
  // may still come from the other one: "a" is Unverified and seen first, "b" is Blocked, and the
  // result is "a Blocked". A pending request joined with an Unverified contact becomes Unverified,
  // in the contact and in its thread.
  const struct {
    const char* name;
    std::string rows;
    std::vector<std::string> contacts;  // "id trust", after the join
    std::vector<std::string> threads;   // "chat contact trust"
  } cases[] = {
      {"an answered request and the same key typed in: accepted",
       contact_row("inbox-1", "K1", "PendingInbound", 1) +
           contact_row("mb-1", "K1", "Unverified", 2) +
           "INSERT INTO chat_threads VALUES('inbox-1','inbox-1','PendingInbound',1,1);"
           "INSERT INTO chat_threads VALUES('mb-1','mb-1','Unverified',0,5);",
       {"inbox-1 Unverified"},
       {"inbox-1 inbox-1 Unverified"}},
      {"a block outlives the join",
       contact_row("a", "K1", "Unverified", 1) + contact_row("b", "K1", "Blocked", 2),
       {"a Blocked"},
       {}},
      {"other keys stay apart",
       contact_row("a", "K1", "Verified", 1) + contact_row("b", "K2", "Unverified", 2),
       {"a Verified", "b Unverified"},
       {}},
      {"the survivor without a chat takes the other's",
       contact_row("inbox-1", "K1", "Unverified", 1) + contact_row("mb-1", "K1", "Unverified", 2) +
           "INSERT INTO chat_threads VALUES('mb-1','mb-1','Unverified',0,5);",
       {"inbox-1 Unverified"},
       {"inbox-1 inbox-1 Unverified"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory and thus its own file, so contacts with key K1 from one
    // case cannot be joined with those of the next.
    TempDir dir;
    auto db = joined_store(dir.file("messenger.db"), c.rows);
    EXPECT_EQ(texts(db,
                    "SELECT contact_id || ' ' || trust_state FROM crypto_contacts "
                    "ORDER BY first_seen_at"),
              c.contacts);
    // The query needs no ORDER BY, as no case leaves more than one thread.
    EXPECT_EQ(texts(db,
                    "SELECT chat_id || ' ' || contact_id || ' ' || trust_state "
                    "FROM chat_threads"),
              c.threads);
  }
}

TEST(StoreMigration, AJoinedContactsEntriesMoveUnlessTheSurvivorHasItsOwn) {
  TempDir dir;
  // Each entry tests one rule. "calias" exists for mb-1 alone and moves; "read" exists for both,
  // so the survivor keeps its 5 and the 9 is dropped; "accepted_send_v1" carries the contact id at
  // its end. "mb-10:x" merely begins with the text "mb-1" and must be left untouched.
  auto db = joined_store(
      dir.file("messenger.db"),
      contact_row("inbox-1", "K1", "Unverified", 1) + contact_row("mb-1", "K1", "Unverified", 2) +
          "INSERT INTO chat_threads VALUES('inbox-1','inbox-1','Unverified',1,1);"
          "INSERT INTO chat_threads VALUES('mb-1','mb-1','Unverified',0,9);"
          "INSERT INTO chat_messages VALUES('m1','inbox-1','in',NULL,'Fetched',x'00',0,10,10);"
          "INSERT INTO chat_messages VALUES('m2','mb-1','out',NULL,'Acked',x'00',0,20,20);"
          "INSERT INTO chat_messages VALUES('m3','inbox-1','in',NULL,'Fetched',x'00',0,30,30);"
          "INSERT INTO crypto_sessions VALUES('s2','mb-1','primary',x'02','Unverified','h',0,2);"
          "INSERT INTO security_state VALUES('calias:mb-1', CAST('Боря' AS BLOB)),"
          "  ('read:inbox-1', CAST('5' AS BLOB)), ('read:mb-1', CAST('9' AS BLOB)),"
          "  ('accepted_send_v1:m2:mb-1', x'01'), ('mb:inbox-1', CAST('mb-1' AS BLOB)),"
          "  ('mb-10:x', x'01');");
  // The messages alternate between the two chats at times 10, 20 and 30, so appending one chat
  // after the other would not give the right order.
  EXPECT_EQ(texts(db,
                  "SELECT message_id FROM chat_messages WHERE chat_id='inbox-1' "
                  "ORDER BY created_at, rowid"),
            (std::vector<std::string>{"m1", "m2", "m3"}));
  // The survivor's thread had 1 and the other had 9; the joined thread takes the later time.
  EXPECT_EQ(texts(db, "SELECT updated_at FROM chat_threads"), std::vector<std::string>{"9"});
  EXPECT_EQ(texts(db, "SELECT contact_id FROM crypto_sessions"),
            std::vector<std::string>{"inbox-1"});
  // In byte order '-' comes before ':', which puts "mb-10:x" ahead of "mb:inbox-1" in the expected
  // list.
  EXPECT_EQ(texts(db,
                  "SELECT key || '=' || CAST(value AS TEXT) FROM security_state "
                  "WHERE key NOT LIKE 'accepted%' ORDER BY key"),
            (std::vector<std::string>{"calias:inbox-1=Боря", "mb-10:x=\x01", "mb:inbox-1=mb-1",
                                      "read:inbox-1=5"}));
  // Just the contact id at the end of the key is replaced; the message id in the middle stays.
  EXPECT_EQ(texts(db, "SELECT key FROM security_state WHERE key LIKE 'accepted%'"),
            std::vector<std::string>{"accepted_send_v1:m2:inbox-1"});
}

TEST(StoreSchema, TriggersFollowDeletesButNotReplaces) {
  TempDir dir;
  auto db = open_store(dir.file("messenger.db"));
  auto& connection = db.connection();
  // "m1" is both a message id and the id of a pending envelope from bob, so deleting that message
  // has to clear rows in two tables.
  MUST(connection.execute(R"sql(
    INSERT INTO chat_messages VALUES('m1','c1','in',NULL,'Fetched',x'00',0,1,1);
    INSERT INTO chat_messages VALUES('m2','c1','in',NULL,'Fetched',x'00',0,1,1);
    INSERT INTO pending_attachments VALUES('m1', x'01'), ('m2', x'02');
    INSERT INTO crypto_contacts VALUES('alice', NULL, x'aa', 'Trusted', 1, NULL, NULL);
    INSERT INTO inbound_pending VALUES('m1', 'bob', x'01'), ('e2', 'alice', x'02'),
                                      ('e3', 'alice', x'03'), ('e4', 'bob', x'04');
  )sql"));

  // REPLACE removes the old row before inserting the new one, but SQLite fires delete triggers for
  // that removal only when recursive_triggers is on. If it were on, updating a message or contact
  // this way would discard its pending rows, and the counts below would drop.
  MUST(connection.execute(
      "INSERT OR REPLACE INTO chat_messages VALUES('m2','c1','in',NULL,'Acked',x'00',0,1,2);"
      "INSERT OR REPLACE INTO crypto_contacts VALUES('alice',NULL,x'bb','Trusted',1,NULL,NULL);"));
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM pending_attachments"), 2);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM inbound_pending"), 4);

  MUST(connection.execute("DELETE FROM chat_messages WHERE message_id = 'm1'"));
  EXPECT_EQ(texts(db, "SELECT message_id FROM pending_attachments"),
            std::vector<std::string>{"m2"});
  // "m1" left with its message although its contact, bob, was not touched; the other envelopes
  // have no deleted message and stay.
  EXPECT_EQ(texts(db, "SELECT envelope_id FROM inbound_pending ORDER BY envelope_id"),
            (std::vector<std::string>{"e2", "e3", "e4"}));

  // Deleting the contact takes both of alice's envelopes, e2 and e3, and leaves bob's e4.
  MUST(connection.execute("DELETE FROM crypto_contacts WHERE contact_id = 'alice'"));
  EXPECT_EQ(texts(db, "SELECT envelope_id FROM inbound_pending"), std::vector<std::string>{"e4"});
}

}  // namespace
