#include "messenger_app/receipts/ack_wait.h"

#include <gtest/gtest.h>

#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/testing/failing_reads.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {
namespace {

namespace t = messenger_app::testing;
namespace rr = receipt_retry;
using Kind = MessagingError::Kind;

constexpr std::string_view kContact = "alice";
constexpr uint64_t kNow = 1'700'000'000;

std::string stored_text(messenger_store::EncryptedDb& db, const std::string& key) {
  auto value = messenger_store::get_blob(db, key);
  return value ? std::string(value->begin(), value->end()) : "<absent>";
}

std::vector<std::string> retry_ids(messenger_store::EncryptedDb& db) {
  std::vector<std::string> ids;
  for (const auto& [id, entry] : MUST(rr::load(db, kContact))) ids.push_back(id);
  return ids;
}

using messenger_app::testing::FailingReads;

class AckWait : public ::testing::Test {
 protected:
  void put_text(const std::string& key, std::string_view text) {
    t::put(db_, key, base::as_bytes(text));
  }

  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
};

TEST_F(AckWait, ListReadsLinesWithoutEmptyOnesOrCarriageReturns) {
  struct Case {
    std::string stored;
    std::vector<std::string> ids;
  } cases[] = {
      {"a\nb\nc", {"a", "b", "c"}},
      {"a\r\nb\r\n\r\n\nc\n", {"a", "b", "c"}},
      {"a\r\r\nb", {"a\r", "b"}},  // only one CR before the LF is dropped
      {"", {}},
      {"\xff\xfe", {}},  // not UTF-8
  };
  EXPECT_TRUE(ack_wait_list(db_, kContact).empty());
  for (const auto& c : cases) {
    put_text(ack_wait_key(kContact), c.stored);
    EXPECT_EQ(ack_wait_list(db_, kContact), c.ids) << c.stored;
  }
}

TEST_F(AckWait, PushKeepsPlacesTheNewest64AndTheRetryEntriesInStep) {
  put_text(ack_wait_key(kContact), "m1\r\n\r\nm2");
  ASSERT_TRUE(ack_wait_push_at(db_, kContact, "m1", kNow).has_value());
  EXPECT_EQ(stored_text(db_, ack_wait_key(kContact)), "m1\nm2");  // rewritten, m1 kept first
  EXPECT_EQ(retry_ids(db_), std::vector<std::string>{"m1"});

  for (int i = 3; i <= 65; ++i)
    ASSERT_TRUE(ack_wait_push_at(db_, kContact, "m" + std::to_string(i), kNow + i).has_value());
  auto ids = ack_wait_list(db_, kContact);
  ASSERT_EQ(ids.size(), 64u);
  EXPECT_EQ(ids.front(), "m2");
  EXPECT_EQ(ids.back(), "m65");
  auto retried = retry_ids(db_);
  EXPECT_EQ(std::find(retried.begin(), retried.end(), "m1"), retried.end());  // dropped with it
  EXPECT_EQ(retried.size(), 63u);  // m2 was listed by hand and never tracked
  EXPECT_EQ(MUST(rr::load(db_, kContact)).at("m65").created_at, kNow + 65);

  ASSERT_TRUE(ack_wait_push_at(db_, kContact, "m66", kNow).has_value());
  EXPECT_EQ(ack_wait_list(db_, kContact).front(), "m3");

  // An id that the LF-joined text cannot hold is not listed.
  for (const char* bad : {"", "x\ny", "x\r"})
    ASSERT_TRUE(ack_wait_push_at(db_, kContact, bad, kNow).has_value());
  EXPECT_EQ(ack_wait_list(db_, kContact).size(), 64u);
  EXPECT_EQ(ack_wait_list(db_, kContact).back(), "m66");
}

TEST_F(AckWait, RemoveDropsEveryCopyAndItsRetryEntry) {
  for (const char* id : {"a", "b", "c"})
    ASSERT_TRUE(ack_wait_push_at(db_, kContact, id, kNow).has_value());
  put_text(ack_wait_key(kContact), "a\nb\na\nc");
  ack_wait_remove(db_, kContact, "a");
  EXPECT_EQ(stored_text(db_, ack_wait_key(kContact)), "b\nc");
  EXPECT_EQ(retry_ids(db_), (std::vector<std::string>{"b", "c"}));
  ack_wait_remove(db_, kContact, "zzz");
  EXPECT_EQ(stored_text(db_, ack_wait_key(kContact)), "b\nc");
}

// A failed read must not be taken for an empty list and written back over the waiting ids.
TEST_F(AckWait, StoreErrorLeavesTheListAsItWas) {
  for (const char* id : {"a", "b"})
    ASSERT_TRUE(ack_wait_push_at(db_, kContact, id, kNow).has_value());
  {
    FailingReads failing(db_);
    EXPECT_EQ(ack_wait_push_at(db_, kContact, "c", kNow).error(), MessagingError(Kind::Store));
    ack_wait_remove(db_, kContact, "a");
    EXPECT_TRUE(ack_wait_list(db_, kContact).empty());  // the reader's view: nothing, no error
  }
  EXPECT_EQ(stored_text(db_, ack_wait_key(kContact)), "a\nb");
  EXPECT_EQ(retry_ids(db_), (std::vector<std::string>{"a", "b"}));

  ASSERT_TRUE(db_.cancel_operations_when([] { return true; }).has_value());
  EXPECT_EQ(ack_wait_push_at(db_, kContact, "c", kNow).error(), MessagingError(Kind::Store));
}

TEST_F(AckWait, NonUtf8ListIsOverwrittenByTheNextPush) {
  put_text(ack_wait_key(kContact), "\xff\nold");
  ASSERT_TRUE(ack_wait_push_at(db_, kContact, "new", kNow).has_value());
  EXPECT_EQ(stored_text(db_, ack_wait_key(kContact)), "new");
}

// A retry value that does not read would fail every later push of that contact for good: it
// is replaced by an empty map and the push goes on.
TEST_F(AckWait, UnreadableRetryStateIsReplaced) {
  ASSERT_TRUE(ack_wait_push_at(db_, kContact, "a", kNow).has_value());
  put_text(rr::retry_key(kContact), R"({"a":{"next_due":0}})");
  EXPECT_EQ(rr::load(db_, kContact).error(), MessagingError(Kind::Crypto));
  ASSERT_TRUE(ack_wait_push_at(db_, kContact, "b", kNow + 5).has_value());
  EXPECT_EQ(ack_wait_list(db_, kContact), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(retry_ids(db_), std::vector<std::string>{"b"});
  // "a" gets a fresh entry at its next due check.
  EXPECT_TRUE(rr::ack_retry_due(db_, kContact, "a", kNow + 6));
  EXPECT_EQ(retry_ids(db_), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace messenger_app::messaging
