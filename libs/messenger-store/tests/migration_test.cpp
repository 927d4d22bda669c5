#include <gtest/gtest.h>

#include <functional>

#include "fixtures.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/kv.h"
#include "support.h"

namespace {

using messenger_store::EncryptedDb;
using messenger_store::StoreError;
using namespace store_test;

constexpr const char* kSessionRows = R"sql(
INSERT INTO crypto_sessions(contact_id, device_id, session_id, session_blob, trust_state,
  safety_number_hash, updated_at) VALUES
  ('alice', 'd1', 's1', x'01', 'Trusted', 'h', 10),
  ('alice', 'd2', 's1', x'02', 'Trusted', 'h', 11),
  ('bob', 'd1', 's2', x'03', 'Trusted', 'h', 12);
)sql";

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
         EXPECT_EQ(messenger_store::get_blob(db, "k5"), base::Bytes{0x05});
         EXPECT_EQ(scalar(db, "SELECT count(*) FROM crypto_contacts"), 1);
         EXPECT_EQ(scalar(db, "SELECT count(*) FROM chat_threads"), 1);
       }},
  };
}

TEST(StoreMigration, FixturesReachVersion8WithTheirRows) {
  for (const auto& c : migration_cases()) {
    TempDir dir;
    auto path = dir.file("messenger.db");
    {
      auto raw = raw_open(path);
      MUST(raw.execute("PRAGMA journal_mode=WAL;" + c.fixture));
    }
    auto db = EncryptedDb::open(path, key_of(kKeyFill));
    ASSERT_TRUE(db) << c.name << ": " << messenger_store::debug(db.error());
    EXPECT_EQ(user_version(db->connection()), 8) << c.name;
    EXPECT_EQ(schema_objects(db->connection()), schema_v8_objects()) << c.name;
    SCOPED_TRACE(c.name);
    c.check(*db);
  }
}

TEST(StoreMigration, Version8FileRunsNoStepAndKeepsRows) {
  TempDir dir;
  auto path = dir.file("messenger.db");
  { auto db = open_store(path); }
  {
    auto raw = raw_open(path);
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
    MUST(raw.execute(std::string(kSchemaV4) + kSchemaV4ToV5 + kSchemaV5ToV7));
    // Left over from elsewhere: step 8 creates this table without an if-missing clause.
    MUST(raw.execute("CREATE TABLE pending_attachments(x);"));
  }
  auto failed = EncryptedDb::open(path, key_of(kKeyFill));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreError::Kind::Db);
  {
    auto raw = raw_open(path);
    EXPECT_EQ(user_version(raw), 7);
    EXPECT_FALSE(schema_objects(raw).contains("table inbound_pending"));
    MUST(raw.execute("DROP TABLE pending_attachments;"));
  }
  auto db = open_store(path);
  EXPECT_EQ(schema_objects(db.connection()), schema_v8_objects());
}

TEST(StoreSchema, TriggersFollowDeletesButNotReplaces) {
  TempDir dir;
  auto db = open_store(dir.file("messenger.db"));
  auto& connection = db.connection();
  MUST(connection.execute(R"sql(
    INSERT INTO chat_messages VALUES('m1','c1','in',NULL,'Fetched',x'00',0,1,1);
    INSERT INTO chat_messages VALUES('m2','c1','in',NULL,'Fetched',x'00',0,1,1);
    INSERT INTO pending_attachments VALUES('m1', x'01'), ('m2', x'02');
    INSERT INTO crypto_contacts VALUES('alice', NULL, x'aa', 'Trusted', 1, NULL, NULL);
    INSERT INTO inbound_pending VALUES('m1', 'bob', x'01'), ('e2', 'alice', x'02'),
                                      ('e3', 'alice', x'03'), ('e4', 'bob', x'04');
  )sql"));

  MUST(connection.execute(
      "INSERT OR REPLACE INTO chat_messages VALUES('m2','c1','in',NULL,'Acked',x'00',0,1,2);"
      "INSERT OR REPLACE INTO crypto_contacts VALUES('alice',NULL,x'bb','Trusted',1,NULL,NULL);"));
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM pending_attachments"), 2);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM inbound_pending"), 4);

  MUST(connection.execute("DELETE FROM chat_messages WHERE message_id = 'm1'"));
  EXPECT_EQ(texts(db, "SELECT message_id FROM pending_attachments"),
            std::vector<std::string>{"m2"});
  EXPECT_EQ(texts(db, "SELECT envelope_id FROM inbound_pending ORDER BY envelope_id"),
            (std::vector<std::string>{"e2", "e3", "e4"}));

  MUST(connection.execute("DELETE FROM crypto_contacts WHERE contact_id = 'alice'"));
  EXPECT_EQ(texts(db, "SELECT envelope_id FROM inbound_pending"), std::vector<std::string>{"e4"});
}

}  // namespace
