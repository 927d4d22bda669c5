// The history's opening threads: the thread rule, and the order and bodies kept on every number
// of threads, unreadable rows included.
#include "chat_history.h"

#include <gtest/gtest.h>

#include "messenger_app/messaging/history.h"
#include "messenger_app/testing/profile_test_support.h"

namespace {

using namespace messenger_app::face;
using messenger_app::testing::test_key;

TEST(DecodePlan, ThreadRule) {
  struct Case {
    size_t rows, parallelism;
    DecodePlan plan;
  };
  // Each plan is the thread count, then the rows per chunk. The expected values give one thread
  // per full 1,000 rows, at least one and at most four or the parallelism, with the chunk rounded
  // up: 10,000 rows at parallelism 3 give 3 threads and chunks of 3,334.
  const Case cases[] = {
      {0, 8, {1, 0}},          {1'999, 8, {1, 1'999}},
      {2'000, 1, {1, 2'000}},  {2'000, 2, {2, 1'000}},
      {2'000, 8, {2, 1'000}},  {3'001, 3, {3, 1'001}},  // chunks of 1,001, 1,001 and 999
      {3'001, 2, {2, 1'501}},  {5'000, 2, {2, 2'500}},
      {10'000, 4, {4, 2'500}}, {10'000, 64, {4, 2'500}},
      {10'000, 3, {3, 3'334}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_plan(c.rows, c.parallelism), c.plan) << c.rows << " rows, " << c.parallelism;
}

// Rows sealed in memory; every 997th under another key.
std::vector<messenger_store::ChatMessageRow> sealed_rows(size_t n, const base::Secret<32>& key) {
  const base::Secret<32> other = test_key(9);
  std::vector<messenger_store::ChatMessageRow> rows(n);
  for (size_t i = 0; i < n; ++i) {
    rows[i].message_id = "m" + std::to_string(i);
    // The unreadable rows are 5, 1,002, 1,999, 2,996 and so on, so with 2,000 rows in two chunks
    // both halves hold some, and the very last row is one of them.
    rows[i].encrypted_body_blob = messenger_app::messaging::encrypt_history(
        i % 997 == 5 ? other : key, base::as_bytes("body " + std::to_string(i)));
  }
  return rows;
}

TEST(HistoryBodies, OrderKeptOnEveryNumberOfThreads) {
  const base::Secret<32> key = test_key(3);
  for (size_t n : {1'999u, 2'000u, 3'001u, 5'000u, 10'000u}) {
    const auto rows = sealed_rows(n, key);
    for (size_t parallelism : {1u, 2u, 3u, 4u, 16u}) {
      int meanwhile = 0;
      const auto bodies = open_history_bodies(key, rows, parallelism, [&] { ++meanwhile; });
      // The callback must run exactly once however many threads are asked for, one included.
      EXPECT_EQ(meanwhile, 1);
      // Stops the test on a wrong size, since the loop below indexes bodies up to n.
      ASSERT_EQ(bodies.size(), n);
      for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(bodies[i], i % 997 == 5 ? "[unreadable]" : "body " + std::to_string(i))
            << n << "/" << parallelism << " row " << i;
    }
  }
}

}  // namespace
