/*
 * Checks how the store keeps blobs under an id derived from their bytes: uploading, reading until
 * expiry, refusals, budgets and the byte counters. Most tests use a store in memory; those that
 * look at the tables or make a statement fail use a FileStore. Times are given relative to kNow,
 * and the expected expiries are counted from kMinute.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "objects_test_util.h"

namespace {

using namespace relay_objects_test;

// The upload answers the size bucket and not the length: 5000 bytes give 16384. The counters, in
// contrast, hold the true 5000.
TEST(RelayStoreBlobs, StoresOnceAndReadsUntilExpiry) {
  auto store = memory_store();
  base::Bytes bytes(5000, 0x11);
  auto id = blob_id_of(bytes);
  EXPECT_EQ(MUST(store.put_blob_object(id, bytes, kSender, kNow)), 16384u);
  EXPECT_EQ(MUST(store.get_blob_object(id, kNow)), bytes);
  // The default life is 604800 seconds, seven days. The expiry second itself is already too late:
  // the blob is read at expires - 1 and gone at expires.
  const int64_t expires = kMinute + 604800;
  EXPECT_EQ(MUST(store.get_blob_object(id, expires - 1)), bytes);
  EXPECT_EQ(MUST(store.get_blob_object(id, expires)), std::nullopt);
  EXPECT_EQ(MUST(store.get_blob_object(blob_id_of(base::Bytes{1}), kNow)), std::nullopt);

  auto counters = MUST(store.accounting());
  EXPECT_EQ(counters.stored_bytes, 5000);
  EXPECT_EQ(counters.stored_blob_bytes, 5000);
}

// An upload of bytes already held stores nothing new and keeps the first created_at, but it can
// extend the life. The later expiry wins: 600 + 60 is less than 7200 and changes nothing, while
// 600 + 86400 is more and replaces it.
TEST(RelayStoreBlobs, SecondUploadKeepsTheRowAndTheLaterLife) {
  auto limits = object_limits();
  limits.max_upload_bytes_per_sender_window = 3000;  // two uploads of 1000 and one more
  auto store = memory_store(limits);
  base::Bytes bytes(1000, 0x22);
  auto id = blob_id_of(bytes);

  auto first = MUST(store.put_object_with_ttl(id, bytes, kSender, kNow, 7200));
  EXPECT_TRUE(first.newly_stored);
  EXPECT_EQ(first.size_bytes, 1000u);
  EXPECT_EQ(first.created_at, kMinute);
  EXPECT_EQ(first.expires_at, kMinute + 7200);
  EXPECT_EQ(first.size_bucket, 1024u);

  // A shorter life later on takes nothing away.
  auto second = MUST(store.put_object_with_ttl(id, bytes, kSender, kNow + 600, 60));
  EXPECT_FALSE(second.newly_stored);
  EXPECT_EQ(second.created_at, kMinute);
  EXPECT_EQ(second.expires_at, kMinute + 7200);

  auto third = MUST(store.put_object_with_ttl(id, bytes, kSender, kNow + 600, 86400));
  EXPECT_FALSE(third.newly_stored);
  EXPECT_EQ(third.created_at, kMinute);
  EXPECT_EQ(third.expires_at, kMinute + 600 + 86400);

  // Three uploads of the same 1000 bytes are counted once, since there is one row.
  auto counters = MUST(store.accounting());
  EXPECT_EQ(counters.stored_bytes, 1000);
  EXPECT_EQ(counters.stored_blob_bytes, 1000);
  // Each upload was charged: the budget of 3000 is spent.
  EXPECT_EQ(store.put_object_with_ttl(id, bytes, kSender, kNow + 601, 60).error(),
            RelayError::RateLimited);
}

// Only the refusals for size, empty bytes included, add to rejected_quota; a missing sender or a
// wrong id is Malformed and is not counted. No refused upload may change stored_bytes.
TEST(RelayStoreBlobs, RefusesBadUploads) {
  auto limits = object_limits();
  limits.max_attachment_bytes = 4096;
  base::Bytes good(100, 0x33);
  std::string upper = blob_id_of(good);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  base::Bytes too_big(4097, 0x33);
  // The case named id of other bytes uses a well-formed id that belongs to different content, so
  // it passes a check of the form and is caught only by comparing it with the bytes.
  struct Case {
    const char* name;
    std::string id;
    base::Bytes bytes;
    base::Bytes sender;
    RelayError error;
    int64_t rejected;
  } cases[] = {
      {"empty sender", blob_id_of(good), good, {}, RelayError::Malformed, 0},
      {"empty bytes", blob_id_of({}), {}, kSender, RelayError::TooLarge, 1},
      {"one byte over the cap", blob_id_of(too_big), too_big, kSender, RelayError::TooLarge, 1},
      {"upper-case id", upper, good, kSender, RelayError::Malformed, 0},
      {"id of other bytes", blob_id_of(too_big), good, kSender, RelayError::Malformed, 0},
      {"id with a trailing newline", blob_id_of(good) + "\n", good, kSender, RelayError::Malformed,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = memory_store(limits);
    EXPECT_EQ(store.put_blob_object(c.id, c.bytes, c.sender, kNow).error(), c.error);
    EXPECT_EQ(rejected_quota(store), c.rejected);
    EXPECT_EQ(MUST(store.accounting()).stored_bytes, 0);
  }
  auto store = memory_store(limits);
  base::Bytes at_cap(4096, 0x44);
  // Exactly at the cap of 4096 is still accepted; the case with 4097 bytes above is the first
  // length refused.
  EXPECT_EQ(MUST(store.put_blob_object(blob_id_of(at_cap), at_cap, kSender, kNow)), 4096u);
}

// One upload of 6 MiB fits the sender's budget and a second does not. The same bytes then succeed
// for another sender, so the refusal came from the budget and not from the blob.
TEST(RelayStoreBlobs, UploadBudgetIsPerSenderAndWindow) {
  auto store = memory_store();
  base::Bytes first(6 * 1024 * 1024, 0x01);
  base::Bytes second(6 * 1024 * 1024, 0x02);
  MUST(store.put_blob_object(blob_id_of(first), first, kSender, kNow));
  EXPECT_EQ(store.put_blob_object(blob_id_of(second), second, kSender, kNow).error(),
            RelayError::RateLimited);
  EXPECT_EQ(MUST(store.get_blob_object(blob_id_of(second), kNow)), std::nullopt);
  base::Bytes other_sender(16, 0x77);
  MUST(store.put_blob_object(blob_id_of(second), second, other_sender, kNow));
  // The next window has a fresh budget.
  base::Bytes third(6 * 1024 * 1024, 0x03);
  MUST(store.put_blob_object(blob_id_of(third), third, kSender, kNow + 3600));
}

// A requested life under 60 seconds is raised to 60, so 0, 30 and 60 all give the same expiry.
TEST(RelayStoreBlobs, LivesAtLeastAMinute) {
  for (uint64_t life : {uint64_t(0), uint64_t(30), uint64_t(60)}) {
    SCOPED_TRACE(life);
    auto store = memory_store();
    base::Bytes bytes(10, 0x55);
    auto stored = MUST(store.put_object_with_ttl(blob_id_of(bytes), bytes, kSender, kNow, life));
    EXPECT_EQ(stored.expires_at, kMinute + 60);
  }
  auto store = memory_store();
  base::Bytes bytes(10, 0x56);
  // The largest life added to a time close to the end of the range would overflow, so the expiry
  // must stop at INT64_MAX instead of wrapping to a time in the past.
  auto stored = MUST(
      store.put_object_with_ttl(blob_id_of(bytes), bytes, kSender, INT64_MAX - 100, UINT64_MAX));
  EXPECT_EQ(stored.expires_at, INT64_MAX);
}

// Registration bundles are read back through the same call as other blobs but live 7776000
// seconds, 90 days, instead of seven.
TEST(RelayStoreBlobs, RegistrationBundlesLiveLonger) {
  auto store = memory_store();
  base::Bytes bytes(2000, 0x66);
  auto id = blob_id_of(bytes);
  EXPECT_EQ(MUST(store.put_registration_bundle(id, bytes, kSender, kNow)), 4096u);
  EXPECT_EQ(MUST(store.get_blob_object(id, kMinute + 7776000 - 1)), bytes);
  EXPECT_EQ(MUST(store.get_blob_object(id, kMinute + 7776000)), std::nullopt);
}

TEST(RelayStoreBlobs, FullDatabaseRefusesAndCounts) {
  auto limits = object_limits();
  // The limit is the size of a newly opened store, so the database is at its cap before the first
  // upload. Reaching the cap is enough to refuse, even for 10 bytes.
  limits.max_db_bytes = MUST(memory_store().db_size_bytes());
  auto store = memory_store(limits);
  base::Bytes bytes(10, 0x57);
  EXPECT_EQ(store.put_blob_object(blob_id_of(bytes), bytes, kSender, kNow).error(),
            RelayError::QuotaExceeded);
  EXPECT_EQ(rejected_quota(store), 1);
}

// The durable call answers the stored object with its expiry and bucket, where the plain one
// returns just the bucket.
TEST(RelayStoreBlobs, DurableUploadAnswersTheStoredObject) {
  FileStore file;
  base::Bytes bytes(3000, 0x58);
  auto stored = MUST(file.store.put_blob_object_durable(blob_id_of(bytes), bytes, kSender, kNow));
  EXPECT_TRUE(stored.newly_stored);
  EXPECT_EQ(stored.size_bytes, 3000u);
  EXPECT_EQ(stored.expires_at, kMinute + 604800);
  EXPECT_EQ(stored.size_bucket, 4096u);
  EXPECT_EQ(file.scalar("SELECT size_bytes FROM blobs;"), 3000);
}

// The blob's row and its counter must change together. With the counter update failing, the upload
// answers Internal and the row must be gone too, or the counters would no longer match the rows.
TEST(RelayStoreBlobs, FailedCounterLeavesNoUncountedBlob) {
  FileStore file;
  // The counter exists from the opening on, so its change is an update.
  file.fail_on("BEFORE UPDATE ON relay_accounting WHEN NEW.key = 'stored_blob_bytes'");
  base::Bytes bytes(700, 0x59);
  auto id = blob_id_of(bytes);
  EXPECT_EQ(file.store.put_blob_object(id, bytes, kSender, kNow).error(), RelayError::Internal);
  EXPECT_EQ(file.scalar("SELECT COUNT(*) FROM blobs;"), 0);
  file.expect_counters_match_rows();

  file.stop_failing();
  // The same id is accepted now, so the failed attempt left nothing that stands in the way of a
  // retry, and the 700 bytes are counted once.
  MUST(file.store.put_blob_object(id, bytes, kSender, kNow));
  file.expect_counters_match_rows();
  EXPECT_EQ(MUST(file.store.accounting()).stored_blob_bytes, 700);
}

}  // namespace
