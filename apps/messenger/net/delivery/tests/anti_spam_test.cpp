/*
 * Tests the pool of anti-spam tokens against a scratch database: what storing a batch reports,
 * which token a take hands out, and what remains after a failure. Failures are brought about by
 * cancelling statements or by an SQLite authorizer that refuses an insert. The last test empties
 * one pool from two threads with a connection each.
 */
#include "messenger_app/delivery/anti_spam.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <set>
#include <thread>

#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/tokens.h"

namespace messenger_app::anti_spam {
namespace {

namespace t = messenger_app::testing;

// Builds a token recognisable by its number: triple(3) has the nonce {3, 3} and the signature
// {103}.
TokenTriple triple(uint8_t n, std::optional<base::Bytes> randomizer = std::nullopt) {
  return {{n, n}, std::move(randomizer), {uint8_t(n + 100)}};
}

class AntiSpamPool : public ::testing::Test {
 protected:
  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
};

TEST_F(AntiSpamPool, BatchesCountReceivedTokensAndSkipHeldNonces) {
  EXPECT_EQ(MUST(held_count(db_)), 0u);
  // An empty pool is a success without a token, not an error.
  EXPECT_EQ(MUST(take_enqueue_token(db_)), std::nullopt);
  std::vector<TokenTriple> batch = {triple(1), triple(2), triple(3)};
  EXPECT_EQ(MUST(store_tokens(db_, batch, 100)), 3u);
  // The same batch again reports 3 although nothing is added: the result counts tokens received,
  // and the held count below stays at 3.
  EXPECT_EQ(MUST(store_tokens(db_, batch, 200)), 3u);
  EXPECT_EQ(MUST(held_count(db_)), 3u);
  EXPECT_EQ(MUST(store_tokens(db_, {}, 300)), 0u);
}

TEST_F(AntiSpamPool, OldestBatchFirstAndOnlyFullRandomizers) {
  std::vector<TokenTriple> newer = {triple(1, base::Bytes(32, 0xAA)),
                                    triple(2, base::Bytes(16, 1))};
  std::vector<TokenTriple> older = {triple(3, base::Bytes(33, 2))};
  // The newer batch is stored first, so a pool that merely went by insertion order would fail
  // here.
  ASSERT_TRUE(store_tokens(db_, newer, 100).has_value());
  ASSERT_TRUE(store_tokens(db_, older, 50).has_value());

  auto first = MUST(take_enqueue_token(db_));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->nonce, (base::Bytes{3, 3}));
  EXPECT_EQ(first->sig, (base::Bytes{103}));
  EXPECT_EQ(first->randomizer, std::nullopt);  // 33 bytes

  // Both remaining tokens share the time 100 and their order is not fixed by the test, so they are
  // looked up by nonce.
  std::map<base::Bytes, std::optional<std::array<uint8_t, 32>>> rest;
  for (int i = 0; i < 2; ++i) {
    auto token = MUST(take_enqueue_token(db_));
    ASSERT_TRUE(token.has_value());
    rest[token->nonce] = token->randomizer;
  }
  std::array<uint8_t, 32> full;
  full.fill(0xAA);
  EXPECT_EQ(rest[(base::Bytes{1, 1})], full);
  EXPECT_EQ(rest[(base::Bytes{2, 2})], std::nullopt);  // 16 bytes: dropped
  EXPECT_EQ(MUST(held_count(db_)), 0u);
  EXPECT_EQ(MUST(take_enqueue_token(db_)), std::nullopt);
}

TEST_F(AntiSpamPool, StoreErrorsAreTheirText) {
  ASSERT_TRUE(store_tokens(db_, std::vector{triple(1)}, 1).has_value());
  ASSERT_TRUE(db_.cancel_operations_when([] { return true; }).has_value());
  // The cancelled statements are the writes: a batch, and the delete of a take.
  for (auto error :
       {store_tokens(db_, std::vector{triple(2)}, 1).error(), take_enqueue_token(db_).error()})
    EXPECT_FALSE(error.empty());
  // Lifts the cancellation before the pool is counted.
  ASSERT_TRUE(db_.cancel_operations_when([] { return false; }).has_value());
  EXPECT_EQ(MUST(held_count(db_)), 1u);  // the failed take handed nothing out
}

// Refuses the n-th insert into the pool on this connection, as a full disk would.
int refuse_third_insert(void* count, int action, const char* table, const char*, const char*,
                        const char*) {
  if (action != SQLITE_INSERT || std::string_view(table) != "anti_spam_tokens") return SQLITE_OK;
  // SQLite consults the authorizer while it compiles a statement, not for each row. Counting
  // inserts this way therefore depends on the pool preparing a statement per token.
  return ++*static_cast<int*>(count) == 3 ? SQLITE_DENY : SQLITE_OK;
}

TEST_F(AntiSpamPool, FailingInsertKeepsTheTokensBeforeIt) {
  int inserts = 0;
  sqlite3_set_authorizer(db_.connection().handle(), refuse_third_insert, &inserts);
  auto stored = store_tokens(db_, std::vector{triple(1), triple(2), triple(3), triple(4)}, 10);
  // Has to come off before the count below, and before `inserts`, which it points to, goes out of
  // scope.
  sqlite3_set_authorizer(db_.connection().handle(), nullptr, nullptr);
  ASSERT_FALSE(stored.has_value());
  EXPECT_FALSE(stored.error().empty());
  EXPECT_EQ(inserts, 3);  // the fourth was never tried
  // Tokens 1 and 2 stay: a batch that fails midway is not rolled back.
  EXPECT_EQ(MUST(held_count(db_)), 2u);
}

// Two connections of one profile spend one pool at once: every token goes out exactly once.
TEST_F(AntiSpamPool, TwoConnectionsNeverTakeTheSameToken) {
  // Below 256, so uint8_t(i) gives 60 different nonces; a repeated one would be skipped as held
  // and upset the totals.
  constexpr int kTokens = 60;
  std::vector<TokenTriple> batch;
  for (int i = 0; i < kTokens; ++i) batch.push_back(triple(uint8_t(i)));
  ASSERT_TRUE(store_tokens(db_, batch, 10).has_value());

  // Opened on the same directory, so both connections see one pool.
  auto other = t::scratch_db(dir_);
  std::vector<base::Bytes> taken[2];
  auto drain = [](messenger_store::EncryptedDb& db, std::vector<base::Bytes>& out) {
    for (;;) {
      auto token = take_enqueue_token(db);
      // A take that fails because the other connection holds the database would end the test here,
      // so contention must not surface as an error.
      ASSERT_TRUE(token.has_value()) << token.error();
      if (!*token) return;
      out.push_back((*token)->nonce);
    }
  };
  {
    // The jthreads join at the end of this block, so both lists are complete when they are read.
    // Until then each thread writes to its own list.
    std::jthread a([&] { drain(db_, taken[0]); });
    std::jthread b([&] { drain(other, taken[1]); });
  }
  std::set<base::Bytes> all(taken[0].begin(), taken[0].end());
  all.insert(taken[1].begin(), taken[1].end());
  // The total shows that no token was left behind or handed out in excess, the set that no nonce
  // came out twice.
  EXPECT_EQ(taken[0].size() + taken[1].size(), size_t(kTokens));
  EXPECT_EQ(all.size(), size_t(kTokens));
}

}  // namespace
}  // namespace messenger_app::anti_spam
