/*
 * Tests the pool of anti-spam tokens in the encrypted store: tokens come out in ascending order of
 * time, a nonce is stored once, and a committed take removes the token for good. The fixture gives
 * each test its own database file, and the tests about sharing open that file through further
 * handles. Taking is checked alone, inside a caller's transaction, against a stale read and
 * between two competing threads.
 */
#include "messenger_store/tokens.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/byte_fixtures.h"
#include "support.h"

namespace {

using messenger_store::add_anti_spam_token;
using messenger_store::anti_spam_token_count;
using messenger_store::AntiSpamToken;
using messenger_store::EncryptedDb;
using messenger_store::StoreError;
using messenger_store::take_anti_spam_token;
using namespace store_test;

using base::testing::bytes;

class StoreTokens : public ::testing::Test {
 protected:
  // Declared before db_, whose initializer needs the path; destruction runs in reverse, so the
  // store goes before its directory.
  TempDir dir_;
  EncryptedDb db_ = open_store(dir_.file("messenger.db"));
};

TEST_F(StoreTokens, OldestFirstAndDuplicatesDropped) {
  MUST(add_anti_spam_token(db_, bytes("n5"), bytes("r5"), bytes("s5"), 5));
  MUST(add_anti_spam_token(db_, bytes("n3"), std::nullopt, bytes("s3"), 3));
  MUST(add_anti_spam_token(db_, bytes("n9"), bytes(""), bytes("s9"), 9));
  // The repeated nonce is dropped whole: had its fields replaced the first row, the first take
  // would return "other" instead of s3.
  MUST(add_anti_spam_token(db_, bytes("n3"), bytes("other"), bytes("other"), 1));
  EXPECT_EQ(MUST(anti_spam_token_count(db_)), 3);

  // Times 3, 5 and 9 set this order, whatever the order of insertion. An absent second field and
  // an empty one must come back as different values.
  const AntiSpamToken expected[] = {
      {bytes("n3"), std::nullopt, bytes("s3")},
      {bytes("n5"), bytes("r5"), bytes("s5")},
      {bytes("n9"), bytes(""), bytes("s9")},
  };
  for (int64_t left = 2; const auto& token : expected) {
    EXPECT_EQ(MUST(take_anti_spam_token(db_)), token);
    EXPECT_EQ(MUST(anti_spam_token_count(db_)), left--);
  }
  EXPECT_FALSE(MUST(take_anti_spam_token(db_)));
}

TEST_F(StoreTokens, TakingInsideTheCallersTransaction) {
  MUST(add_anti_spam_token(db_, bytes("n1"), std::nullopt, bytes("s1"), 1));
  MUST(add_anti_spam_token(db_, bytes("n2"), std::nullopt, bytes("s2"), 2));
  {
    auto scope = MUST(db_.immediate_tx());
    EXPECT_EQ(MUST(take_anti_spam_token(db_))->nonce, bytes("n1"));
  }  // rolled back: the token is in the pool again
  EXPECT_EQ(MUST(anti_spam_token_count(db_)), 2);
  auto scope = MUST(db_.immediate_tx());
  EXPECT_EQ(MUST(take_anti_spam_token(db_))->nonce, bytes("n1"));
  MUST(scope.commit());
  EXPECT_EQ(MUST(anti_spam_token_count(db_)), 1);
}

TEST_F(StoreTokens, ATokenTakenElsewhereIsNotHandedOutAgain) {
  auto other = open_store(dir_.file("messenger.db"));
  MUST(add_anti_spam_token(db_, bytes("n1"), std::nullopt, bytes("s1"), 1));
  // A deferred transaction on this handle reads the pool before the other handle takes.
  MUST(db_.connection().execute("BEGIN DEFERRED"));
  // SQLite fixes a deferred transaction's snapshot at its first read, so this count pins the pool
  // while it still holds n1.
  EXPECT_EQ(MUST(anti_spam_token_count(db_)), 1);
  EXPECT_EQ(MUST(take_anti_spam_token(other))->nonce, bytes("n1"));
  // The out-of-date snapshot cannot be upgraded to a write; otherwise n1 would be handed out a
  // second time.
  auto stale = take_anti_spam_token(db_);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, StoreError::Kind::Db);
  MUST(db_.connection().execute("ROLLBACK"));
  EXPECT_FALSE(MUST(take_anti_spam_token(db_)));
}

TEST_F(StoreTokens, TwoConnectionsNeverTakeTheSameToken) {
  constexpr int kTokens = 300;
  {
    auto scope = MUST(db_.immediate_tx());
    // With i % 7 the 300 tokens share seven times, so the takers keep meeting ties.
    for (int i = 0; i < kTokens; ++i) {
      std::string nonce = "nonce-" + std::to_string(i);
      MUST(add_anti_spam_token(db_, base::as_bytes(nonce), std::nullopt, bytes("sig"), i % 7));
    }
    MUST(scope.commit());
  }
  auto path = dir_.file("messenger.db");
  // Each thread appends to its own vector, and both are read after the joins, so no lock is
  // needed.
  std::vector<std::string> taken[2];
  auto taker = [&](int which) {
    EncryptedDb db = open_store(path);
    while (true) {
      auto token = take_anti_spam_token(db);
      // SQLite's busy wait is not fair: a taker in a tight loop can keep the other out for the
      // whole busy timeout on a loaded machine. That is a refusal to take, never a token given
      // twice, so the one kept out asks again.
      if (!token && token.error().kind == StoreError::Kind::Db && token.error().db.code == 5)
        continue;
      if (!token) {
        ADD_FAILURE() << messenger_store::debug(token.error());
        return;
      }
      if (!*token) return;
      taken[which].emplace_back(base::as_text((*token)->nonce));
    }
  };
  std::thread first(taker, 0);
  std::thread second(taker, 1);
  first.join();
  second.join();
  std::set<std::string> all(taken[0].begin(), taken[0].end());
  all.insert(taken[1].begin(), taken[1].end());
  // One token lost and another given twice would still add up to 300, so the distinct nonces are
  // counted too.
  EXPECT_EQ(taken[0].size() + taken[1].size(), size_t(kTokens));
  EXPECT_EQ(all.size(), size_t(kTokens));  // no token twice
  EXPECT_EQ(MUST(anti_spam_token_count(db_)), 0);
}

}  // namespace
