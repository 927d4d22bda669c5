/*
 * Tests the store's immediate transactions, mostly with two handles on one file. A scope's writes
 * become visible to the other handle at commit, and a scope that ends without one undoes them. A
 * second transaction is refused at once on the same handle, but on another handle it first waits
 * for the lock.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/testing/byte_fixtures.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/kv.h"
#include "messenger_store/tx_scope.h"
#include "support.h"

namespace {

using messenger_store::EncryptedDb;
using messenger_store::get_blob;
using messenger_store::put_blob;
using messenger_store::StoreError;
using namespace store_test;

using base::testing::bytes;

TEST(StoreTx, CommitPersistsAndDropRollsBack) {
  TempDir dir;
  auto path = dir.file("messenger.db");
  auto db = open_store(path);
  auto other = open_store(path);
  {
    auto scope = MUST(db.immediate_tx());
    MUST(put_blob(db, "kept", bytes("1")));
    EXPECT_EQ(get_blob(other, "kept"), std::nullopt);  // not visible before the commit
    MUST(scope.commit());
  }
  EXPECT_EQ(get_blob(other, "kept"), bytes("1"));
  {
    auto scope = MUST(db.immediate_tx());
    MUST(put_blob(db, "dropped", bytes("2")));
    // Overwriting a committed value checks that the rollback restores old data as well as removing
    // new rows.
    MUST(put_blob(db, "kept", bytes("overwritten")));
  }
  for (auto* handle : {&db, &other}) {
    EXPECT_EQ(get_blob(*handle, "dropped"), std::nullopt);
    EXPECT_EQ(get_blob(*handle, "kept"), bytes("1"));
  }
  // Scopes work again once the earlier ones ended.
  auto scope = MUST(db.immediate_tx());
  MUST(scope.commit());
}

TEST(StoreTx, NestingIsRefusedWhateverOpenedTheFirst) {
  TempDir dir;
  auto db = open_store(dir.file("messenger.db"));
  {
    auto outer = MUST(db.immediate_tx());
    MUST(put_blob(db, "outer", bytes("1")));
    auto inner = db.immediate_tx();
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error().kind, StoreError::Kind::NestedTransaction);
    MUST(outer.commit());  // the refused scope touched nothing
  }
  EXPECT_EQ(get_blob(db, "outer"), bytes("1"));

  // This transaction is opened by plain SQL, so a check that knew only of live scopes would miss
  // it.
  MUST(db.connection().execute("BEGIN DEFERRED"));
  auto inner = db.immediate_tx();
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().kind, StoreError::Kind::NestedTransaction);
  MUST(db.connection().execute("ROLLBACK"));
}

TEST(StoreTx, SecondHandleWaitsOutTheBusyTimeOut) {
  TempDir dir;
  auto path = dir.file("messenger.db");
  auto first = open_store(path);
  auto second = open_store(path);
  auto scope = MUST(first.immediate_tx());
  auto started = std::chrono::steady_clock::now();
  // The first scope stays open to the end of the test, so this call can only run out its wait; the
  // test takes about five seconds for that reason.
  auto blocked = second.immediate_tx();
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, StoreError::Kind::Db);
  EXPECT_EQ(blocked.error().db.code, 5);  // SQLITE_BUSY
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  // Readers are not blocked by the writer.
  EXPECT_EQ(get_blob(second, "anything"), std::nullopt);
  // An empty optional from get_blob carries no error, so this second read through read_blob shows
  // that reading itself succeeded.
  EXPECT_TRUE(messenger_store::read_blob(second, "anything"));
}

}  // namespace
