/*
 * Checks what a store does once its cancel predicate answers true: writes and commits fail with a
 * database error, while reads go on working. The fixture seeds a few rows and installs a predicate
 * that reads one atomic flag, so a test cancels and resumes by assigning that flag around a call.
 * After a refused call the tests read the rows back, because a false result alone would not show
 * that nothing was stored. The last test swaps the predicate itself and moves the handle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "base/testing/byte_fixtures.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/forget.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"
#include "messenger_store/wipe.h"
#include "support.h"

namespace {

using messenger_store::EncryptedDb;
using messenger_store::get_blob;
using messenger_store::put_blob;
using messenger_store::StoreError;
using namespace store_test;

using base::testing::bytes;

// SQLite's SQLITE_AUTH result code, which a statement gets when an authorizer callback denies it.
constexpr int kSqliteAuth = 23;

class StoreCancel : public ::testing::Test {
 protected:
  void SetUp() override {
    MUST(put_blob(db_, "k", bytes("old")));
    MUST(put_blob(db_, "skip:v2:alice:1", bytes("1")));
    MUST(db_.connection().execute(
        "INSERT INTO crypto_contacts VALUES('alice', NULL, x'aa', 'Trusted', 1, NULL, NULL);"
        "INSERT INTO groups VALUES('g', 'n', 'o', 1);"
        "INSERT INTO chat_messages VALUES('m1','alice','in',NULL,'Fetched',x'00',0,1,1);"));
    // The lambda reads the flag each time it is asked, so assigning cancel_ takes effect without
    // installing the predicate again.
    MUST(db_.cancel_operations_when([this] { return cancel_.load(); }));
  }

  // Sums four tables so that a stray insert or delete in one of them changes the total. A value
  // replaced in place leaves the sum as it was, which is why the test reads "k" back as well.
  int64_t rows() {
    return scalar(db_,
                  "SELECT (SELECT count(*) FROM security_state) + "
                  "(SELECT count(*) FROM crypto_contacts) + (SELECT count(*) FROM groups) + "
                  "(SELECT count(*) FROM chat_messages)");
  }

  TempDir dir_;
  EncryptedDb db_ = open_store(dir_.file("messenger.db"));
  std::atomic<bool> cancel_{false};
};

TEST_F(StoreCancel, EveryWriteIsRefusedAndReadsStillWork) {
  using Write = std::function<bool(EncryptedDb&)>;
  // Every write is reduced to a bool, true for success, so that functions with different result
  // types fit in one table.
  struct Case {
    const char* name;
    Write write;
  } cases[] = {
      {"put_blob", [](EncryptedDb& db) { return bool(put_blob(db, "k", bytes("new"))); }},
      {"delete_blobs_with_prefix",
       [](EncryptedDb& db) { return bool(messenger_store::delete_blobs_with_prefix(db, "k")); }},
      {"put_bounded_marker",
       [](EncryptedDb& db) {
         return bool(messenger_store::put_bounded_marker(db, "ackd:", "ackd:1", 10));
       }},
      {"put_skip_marker",
       [](EncryptedDb& db) { return bool(messenger_store::put_skip_marker(db, "skip:x", 10)); }},
      {"forget_contact",
       [](EncryptedDb& db) { return bool(messenger_store::forget_contact(db, "alice")); }},
      {"wipe_all_contacts",
       [](EncryptedDb& db) { return bool(messenger_store::wipe_all_contacts(db)); }},
      {"wipe_all_messages",
       [](EncryptedDb& db) { return bool(messenger_store::wipe_all_messages(db)); }},
      {"wipe_all_groups",
       [](EncryptedDb& db) { return bool(messenger_store::wipe_all_groups(db)); }},
      {"put_chat_message",
       [](EncryptedDb& db) {
         return bool(messenger_store::put_chat_message(
             db, messenger_store::NewChatMessage{.message_id = "m2",
                                                 .chat_id = "alice",
                                                 .direction = "out",
                                                 .status = "Sending",
                                                 .body = bytes("b")}));
       }},
      {"put_crypto_contact",
       [](EncryptedDb& db) {
         return bool(messenger_store::put_crypto_contact(db, "bob", std::nullopt, bytes("k"), "t"));
       }},
      {"create_group",
       [](EncryptedDb& db) { return bool(messenger_store::create_group(db, "g2", "n", "o", 2)); }},
      {"accept_send",
       [](EncryptedDb& db) {
         return bool(messenger_store::accept_send(db, "m2", "alice", bytes("r")));
       }},
      {"raw update",
       [](EncryptedDb& db) {
         // Goes straight to the connection, past the store's own functions, so the refusal has to
         // sit at the connection and not in each function.
         return bool(db.connection().execute("UPDATE groups SET name = 'x'"));
       }},
  };
  // The baseline is counted before the flag is set. The counts in the loop run while it is set, so
  // they also show that queries still pass.
  int64_t before = rows();
  cancel_ = true;
  for (const auto& c : cases) {
    EXPECT_FALSE(c.write(db_)) << c.name;
    EXPECT_EQ(rows(), before) << c.name;
  }
  // The kind and code tell a cancelled write from one that failed for another reason, such as a
  // broken constraint.
  auto refused = put_blob(db_, "k", bytes("new"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreError::Kind::Db);
  EXPECT_EQ(refused.error().db.code, kSqliteAuth);

  EXPECT_EQ(get_blob(db_, "k"), bytes("old"));
  std::vector<std::string> keys = {"k"};
  EXPECT_EQ(MUST(messenger_store::get_blobs(db_, keys)).size(), 1u);
  auto scope = MUST(db_.immediate_tx());  // transaction control is not a write
  EXPECT_FALSE(scope.commit());           // but its commit is refused

  // No reinstalling needed once the predicate answers false again.
  cancel_ = false;
  MUST(put_blob(db_, "k", bytes("new")));
  EXPECT_EQ(get_blob(db_, "k"), bytes("new"));
}

// The write succeeds inside the transaction because the flag is still false, so the refusal can
// come only from the commit.
TEST_F(StoreCancel, CommitOfEarlierWritesBecomesRollback) {
  auto scope = MUST(db_.immediate_tx());
  MUST(put_blob(db_, "k", bytes("in scope")));
  cancel_ = true;
  auto committed = scope.commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().kind, StoreError::Kind::Db);
  cancel_ = false;
  // While the transaction was open this connection would have read "in scope"; reading "old" means
  // the write was undone and not just left uncommitted.
  EXPECT_EQ(get_blob(db_, "k"), bytes("old"));
  EXPECT_TRUE(db_.immediate_tx());  // the failed commit left no transaction open
}

// SQLite asks its authorizer while a statement is being prepared. This insert is prepared before
// the flag is set, so it has passed that check already and must be stopped when it runs and tries
// to commit.
TEST_F(StoreCancel, StatementPreparedBeforeStillCannotCommit) {
  auto insert = MUST(db_.connection().prepare("INSERT INTO security_state VALUES('late', x'01')"));
  cancel_ = true;
  EXPECT_FALSE(insert.run());
  cancel_ = false;
  EXPECT_EQ(get_blob(db_, "late"), std::nullopt);
}

// A predicate that throws counts as one that answered true, so the write is refused and the
// exception does not reach the caller.
TEST_F(StoreCancel, ThrowingPredicateCancelsAndLaterOneReplacesIt) {
  MUST(db_.cancel_operations_when([]() -> bool { throw std::runtime_error("broken"); }));
  EXPECT_FALSE(put_blob(db_, "k", bytes("new")));
  // Installing a predicate is not itself refused, even while the current one cancels everything;
  // otherwise a broken predicate could never be replaced.
  MUST(db_.cancel_operations_when([] { return false; }));
  MUST(put_blob(db_, "k", bytes("new")));
  // The hook stays with the handle when it moves.
  MUST(db_.cancel_operations_when([] { return true; }));
  EncryptedDb moved = std::move(db_);
  EXPECT_FALSE(put_blob(moved, "k", bytes("newer")));
}

}  // namespace
