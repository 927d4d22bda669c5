/*
 * Checks how the relay store takes in prekey bundles and hands out their one-time keys. The tests
 * build a bundle with record(), publish it under an owner token and fetch it back, one key per
 * fetch. Where the fetch answer would not show what was stored, they use FileStore and query the
 * tables directly. Three rules run through them: the first publisher owns the mailbox, a
 * generation below the mailbox's floor is refused, and a refused publication changes neither
 * bundle, pool nor mailbox row. The later tests cover the fetch rate, integer widths and the byte
 * limits.
 */
#include <gtest/gtest.h>

#include <set>

#include "objects_test_util.h"

namespace {

using namespace relay_objects_test;
using messenger_relay_protocol::PrekeyBundleRecord;

const base::Bytes kOwner(32, 0x0a);

// Keys that tell their publication and position apart.
base::Bytes key(uint8_t batch, uint16_t index, size_t length = 32) {
  base::Bytes out(length, batch);
  // The index overwrites the first two bytes, high byte first, so length must be at least 2.
  // key(2, 19) is 00 13 followed by thirty bytes of 02.
  out[0] = uint8_t(index >> 8);
  out[1] = uint8_t(index);
  return out;
}

// Blob and signature sizes sit well inside the store's limits, so a test that wants a refusal
// changes just the field it is about. Keys are numbered from 0 within the batch; two records of
// one mailbox need different batches for their keys to differ.
PrekeyBundleRecord record(std::string mailbox, uint32_t generation, size_t keys, uint8_t batch = 1,
                          size_t key_length = 32) {
  PrekeyBundleRecord out;
  out.mailbox = std::move(mailbox);
  out.bundle_version = 2;
  out.generation = generation;
  out.signed_prekey_blob = base::Bytes(64, 0xb0);
  out.signed_prekey_sig = base::Bytes(64, 0x51);
  for (size_t i = 0; i < keys; ++i) out.one_time_prekeys.push_back(key(batch, i, key_length));
  return out;
}

// Counts the rows of all generations, so keys that a newer generation should have replaced would
// show up here.
int64_t pool_of(FileStore& file, const std::string& mailbox) {
  return file.scalar("SELECT COUNT(*) FROM one_time_prekeys WHERE mailbox_id = '" + mailbox + "';");
}

TEST(RelayStorePrekeys, PublishThenFetchHandsOutEachKeyOnce) {
  auto store = memory_store();
  MUST(store.publish_prekeys(record("mb", 1, 30, 1), kOwner, kNow));
  // The same generation again adds to the pool instead of replacing it: 30 + 20 = 50 keys.
  MUST(store.publish_prekeys(record("mb", 1, 20, 2), kOwner, kNow + 60));
  std::vector<base::Bytes> handed;
  // One fetch more than there are keys. The 51st must still succeed, with the bundle but without a
  // one-time key.
  for (int i = 0; i < 51; ++i) {
    auto fetched = MUST(store.fetch_prekeys("mb", "peer-" + std::to_string(i), kNow));
    EXPECT_EQ(fetched.bundle_version, 2);
    EXPECT_EQ(fetched.signed_prekey_blob, base::Bytes(64, 0xb0));
    EXPECT_EQ(fetched.signed_prekey_sig, base::Bytes(64, 0x51));
    // The count is taken after the key is removed: 49 on the first fetch, 0 on the fiftieth. The
    // max keeps the expectation at 0 for the last round, where 49 - 50 would be negative.
    EXPECT_EQ(fetched.remaining_one_time, uint32_t(std::max(0, 49 - i)));
    if (fetched.one_time_prekey_blob) handed.push_back(*fetched.one_time_prekey_blob);
  }
  ASSERT_EQ(handed.size(), 50u);
  // A set drops duplicates, so 50 distinct entries mean that no key was handed out twice.
  EXPECT_EQ(std::set<base::Bytes>(handed.begin(), handed.end()).size(), 50u);
  // In the order published: the first publication's keys, then the second's.
  for (uint16_t i = 0; i < 30; ++i) EXPECT_EQ(handed[i], key(1, i));
  for (uint16_t i = 0; i < 20; ++i) EXPECT_EQ(handed[30 + i], key(2, i));
}

TEST(RelayStorePrekeys, EmptyPoolStillAnswersTheBundle) {
  auto store = memory_store();
  auto published = record("mb", 0, 0);
  published.valid_until_height = 123456;
  MUST(store.publish_prekeys(published, kOwner, kNow));
  auto fetched = MUST(store.fetch_prekeys("mb", "peer", kNow));
  EXPECT_EQ(fetched.one_time_prekey_blob, std::nullopt);
  EXPECT_EQ(fetched.remaining_one_time, 0u);
  // Zero keys left counts as low, even though no key was taken by this fetch.
  EXPECT_TRUE(fetched.low_watermark);
  EXPECT_EQ(fetched.valid_until_height, 123456u);
  // A mailbox that never published is an error, which keeps it apart from one whose pool has
  // merely run dry.
  EXPECT_EQ(store.fetch_prekeys("unknown", "peer", kNow).error(), RelayError::NotFound);
}

// The flag compares the count after the fetch with the watermark, inclusively: 7 keys leave 6 (not
// low), then 5 (low).
TEST(RelayStorePrekeys, LowWatermarkFromFiveLeft) {
  auto store = memory_store();  // watermark 5
  MUST(store.publish_prekeys(record("mb", 0, 7), kOwner, kNow));
  auto six_left = MUST(store.fetch_prekeys("mb", "peer", kNow));
  EXPECT_EQ(six_left.remaining_one_time, 6u);
  EXPECT_FALSE(six_left.low_watermark);
  auto five_left = MUST(store.fetch_prekeys("mb", "peer", kNow));
  EXPECT_EQ(five_left.remaining_one_time, 5u);
  EXPECT_TRUE(five_left.low_watermark);
}

TEST(RelayStorePrekeys, RefusesOversizedPublicationsAndChangesNothing) {
  // Starts from an acceptable record with one key and applies a single change, so the changed
  // field alone decides the outcome. The case with a 257-byte key therefore holds a good key
  // before the bad one, and the whole publication is still refused.
  auto with = [](auto change) {
    auto out = record("mb", 0, 1);
    change(out);
    return out;
  };
  struct Case {
    const char* name;
    PrekeyBundleRecord record;
    base::Bytes owner;
    // nullopt marks a publication that must be accepted. The limits are inclusive, so they come in
    // pairs: 200 keys pass and 201 fail, 4096 bytes pass and 4097 fail.
    std::optional<RelayError> error;
  } cases[] = {
      {"empty owner token", record("mb", 0, 1), {}, RelayError::Malformed},
      {"200 one-time prekeys", record("mb", 0, 200), kOwner, std::nullopt},
      {"201 one-time prekeys", record("mb", 0, 201), kOwner, RelayError::TooLarge},
      {"signed prekey of 4096 bytes",
       with([](auto& r) { r.signed_prekey_blob = base::Bytes(4096, 1); }), kOwner, std::nullopt},
      {"signed prekey of 4097 bytes",
       with([](auto& r) { r.signed_prekey_blob = base::Bytes(4097, 1); }), kOwner,
       RelayError::TooLarge},
      {"signature of 512 bytes", with([](auto& r) { r.signed_prekey_sig = base::Bytes(512, 1); }),
       kOwner, std::nullopt},
      {"signature of 513 bytes", with([](auto& r) { r.signed_prekey_sig = base::Bytes(513, 1); }),
       kOwner, RelayError::TooLarge},
      {"one-time prekey of 256 bytes", record("mb", 0, 3, 1, 256), kOwner, std::nullopt},
      {"one-time prekey of 257 bytes",
       with([](auto& r) { r.one_time_prekeys.push_back(base::Bytes(257, 1)); }), kOwner,
       RelayError::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh database for each case; the counts of 0 below rely on nothing having been published
    // before.
    FileStore file;
    auto published = file.store.publish_prekeys(c.record, c.owner, kNow);
    if (c.error) {
      EXPECT_EQ(published.error(), *c.error);
      // Not even the mailbox may be registered by a refused first publication.
      EXPECT_EQ(file.scalar("SELECT COUNT(*) FROM mailboxes;"), 0);
      EXPECT_EQ(file.scalar("SELECT COUNT(*) FROM prekey_bundles;"), 0);
      // Malformed or oversized input is the sender's error and does not move the quota counter.
      EXPECT_EQ(rejected_quota(file.store), 0);
    } else {
      EXPECT_TRUE(published.has_value());
      EXPECT_EQ(pool_of(file, "mb"), int64_t(c.record.one_time_prekeys.size()));
    }
  }
}

TEST(RelayStorePrekeys, FirstPublicationRegistersTheOwner) {
  FileStore file;
  MUST(file.store.publish_prekeys(record("mb", 1, 3, 1), kOwner, kNow));
  // Times are stored rounded down to the minute, hence kMinute although the call passed kNow.
  EXPECT_EQ(file.scalar("SELECT last_seen_at FROM mailboxes WHERE id = 'mb';"), kMinute);
  EXPECT_EQ(file.scalar("SELECT updated_at FROM prekey_bundles;"), kMinute);
  EXPECT_EQ(file.scalar("SELECT MIN(created_at) FROM one_time_prekeys;"), kMinute);

  // Same length as kOwner, so the refusal rests on the token's value and not on its size.
  base::Bytes stranger(32, 0xee);
  // The generation is higher than the stored one, so only the owner check can refuse this.
  // Version, key count and time differ from the first publication as well, which makes a partial
  // write visible in the queries that follow.
  auto taken_over = record("mb", 2, 5, 2);
  taken_over.bundle_version = 9;
  EXPECT_EQ(file.store.publish_prekeys(taken_over, stranger, kNow + 60).error(),
            RelayError::Unauthorized);
  EXPECT_EQ(file.scalar("SELECT bundle_version FROM prekey_bundles;"), 2);
  EXPECT_EQ(file.scalar("SELECT generation FROM prekey_bundles;"), 1);
  EXPECT_EQ(pool_of(file, "mb"), 3);
  EXPECT_EQ(file.scalar("SELECT prekey_generation_floor FROM mailboxes;"), 1);
  EXPECT_EQ(file.scalar("SELECT last_seen_at FROM mailboxes;"), kMinute);
}

TEST(RelayStorePrekeys, PoolHoldsAThousandKeysOfTheCurrentGeneration) {
  FileStore file;
  // Five publications are needed because one may carry at most 200 keys.
  for (uint8_t batch = 0; batch < 5; ++batch) {
    MUST(file.store.publish_prekeys(record("mb", 3, 200, batch), kOwner, kNow));
  }
  EXPECT_EQ(pool_of(file, "mb"), 1000);
  // One key over the limit is refused whole. Unlike the byte cap further down, this refusal leaves
  // the quota counter at 0.
  EXPECT_EQ(file.store.publish_prekeys(record("mb", 3, 1, 9), kOwner, kNow).error(),
            RelayError::QuotaExceeded);
  EXPECT_EQ(rejected_quota(file.store), 0);
  EXPECT_EQ(pool_of(file, "mb"), 1000);

  // The full pool does not stand in the way of a new generation: its 200 keys replace the 1000 old
  // ones and are not added to them.
  MUST(file.store.publish_prekeys(record("mb", 4, 200, 7), kOwner, kNow));
  EXPECT_EQ(pool_of(file, "mb"), 200);
  EXPECT_EQ(file.scalar("SELECT COUNT(*) FROM one_time_prekeys WHERE generation = 4;"), 200);
  EXPECT_EQ(file.scalar("SELECT prekey_generation_floor FROM mailboxes;"), 4);
}

// The floor lives in the mailbox row, so deleting the bundle does not let an older generation back
// in. The floor itself is still accepted: after generation 3, a 2 is Expired and a 3 passes.
TEST(RelayStorePrekeys, GenerationFloorOutlivesTheBundle) {
  FileStore file;
  MUST(file.store.publish_prekeys(record("mb", 3, 2), kOwner, kNow));
  EXPECT_EQ(file.store.publish_prekeys(record("mb", 2, 2), kOwner, kNow).error(),
            RelayError::Expired);
  // What a wipe leaves: the mailbox row without bundle or pool.
  file.exec("DELETE FROM prekey_bundles; DELETE FROM one_time_prekeys;");
  EXPECT_EQ(file.store.publish_prekeys(record("mb", 2, 2), kOwner, kNow).error(),
            RelayError::Expired);
  EXPECT_EQ(file.scalar("SELECT COUNT(*) FROM prekey_bundles;"), 0);
  MUST(file.store.publish_prekeys(record("mb", 3, 2), kOwner, kNow));
}

TEST(RelayStorePrekeys, FailedPublicationLeavesEverythingAsItWas) {
  FileStore file;
  MUST(file.store.publish_prekeys(record("mb", 1, 4, 1), kOwner, kNow));
  // The failure hits just the key rows of generation 2. Had the new bundle, the raised floor or
  // the removal of old keys been kept, the queries below would show it, so these writes must
  // succeed or fail together.
  file.fail_on("BEFORE INSERT ON one_time_prekeys WHEN NEW.generation = 2");
  // Ten minutes later, so that a last_seen_at which survived the failure would differ from
  // kMinute.
  EXPECT_EQ(file.store.publish_prekeys(record("mb", 2, 4, 2), kOwner, kNow + 600).error(),
            RelayError::Internal);
  EXPECT_EQ(file.scalar("SELECT generation FROM prekey_bundles;"), 1);
  EXPECT_EQ(file.scalar("SELECT prekey_generation_floor FROM mailboxes;"), 1);
  EXPECT_EQ(file.scalar("SELECT last_seen_at FROM mailboxes;"), kMinute);
  EXPECT_EQ(file.scalar("SELECT COUNT(*) FROM one_time_prekeys WHERE generation = 1;"), 4);

  // A new mailbox whose publication fails is not registered either.
  EXPECT_EQ(file.store.publish_prekeys(record("new", 2, 1), kOwner, kNow).error(),
            RelayError::Internal);
  EXPECT_EQ(file.scalar("SELECT COUNT(*) FROM mailboxes WHERE id = 'new';"), 0);
}

TEST(RelayStorePrekeys, FetchTakesTheNewestGenerationFirst) {
  FileStore file;
  MUST(file.store.publish_prekeys(record("mb", 7, 2, 7), kOwner, kNow));
  // Older keys left behind, e.g. by a store written before generations replaced the pool.
  file.exec(
      "INSERT INTO one_time_prekeys(mailbox_id, prekey_blob, created_at, generation)"
      " VALUES('mb', X'05', 0, 5), ('mb', X'0505', 0, 5), ('mb', X'0505', 0, 5);");
  auto first = MUST(file.store.fetch_prekeys("mb", "peer", kNow));
  EXPECT_EQ(first.one_time_prekey_blob, key(7, 0));
  // The remaining count covers a single generation: one key of 7 is left, and the three of
  // generation 5 are not included.
  EXPECT_EQ(first.remaining_one_time, 1u);
  auto second = MUST(file.store.fetch_prekeys("mb", "peer", kNow));
  EXPECT_EQ(second.one_time_prekey_blob, key(7, 1));
  // With generation 7 used up the count switches to generation 5, so it rises from 1 to 3 between
  // two fetches.
  EXPECT_EQ(second.remaining_one_time, 3u);  // generation 5 is now the newest
  auto third = MUST(file.store.fetch_prekeys("mb", "peer", kNow));
  EXPECT_EQ(third.one_time_prekey_blob, base::Bytes{5});
  // The two rows left hold equal bytes and still count as two.
  EXPECT_EQ(third.remaining_one_time, 2u);
}

// The limit belongs to the mailbox: a hundred different peers use it up together, and a newcomer
// is refused. Fetches that yield no one-time key count too, as the pool here is empty.
TEST(RelayStorePrekeys, FetchRateCountsPerMailbox) {
  auto store = memory_store();  // 100 per window
  MUST(store.publish_prekeys(record("mb", 0, 0), kOwner, kNow));
  for (int i = 0; i < 100; ++i) MUST(store.fetch_prekeys("mb", "peer-" + std::to_string(i), kNow));
  EXPECT_EQ(store.fetch_prekeys("mb", "someone else", kNow).error(), RelayError::RateLimited);
  // An hour later the window is a new one and fetching works again.
  MUST(store.fetch_prekeys("mb", "peer", kNow + 3600));
  // Unknown mailboxes spend their units too.
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(store.fetch_prekeys("unknown", "peer", kNow).error(), RelayError::NotFound);
  }
  // The limit is applied to unknown mailboxes as well, so the answer changes from NotFound to
  // RateLimited on the 101st try.
  EXPECT_EQ(store.fetch_prekeys("unknown", "peer", kNow).error(), RelayError::RateLimited);
}

TEST(RelayStorePrekeys, StoredIntegersReadBackInTheirWireWidths) {
  FileStore file;
  auto published = record("mb", 0, 0);
  // SQLite integers are signed 64-bit, so 2^63 lands in the column as a negative number. A fetch
  // answers 0 for it; 2^63 - 1, the largest value that fits, comes back unchanged.
  published.valid_until_height = uint64_t(1) << 63;
  MUST(file.store.publish_prekeys(published, kOwner, kNow));
  EXPECT_LT(file.scalar("SELECT valid_until_height FROM prekey_bundles;"), 0);
  EXPECT_EQ(MUST(file.store.fetch_prekeys("mb", "peer", kNow)).valid_until_height, 0u);

  published.valid_until_height = (uint64_t(1) << 63) - 1;
  // Publishing the same generation again overwrites the bundle row, including its height.
  MUST(file.store.publish_prekeys(published, kOwner, kNow));
  EXPECT_EQ(MUST(file.store.fetch_prekeys("mb", "peer", kNow)).valid_until_height,
            (uint64_t(1) << 63) - 1);

  // 65539 is 65536 + 3. The version is 16 bits wide when read, which leaves 3.
  file.exec("UPDATE prekey_bundles SET bundle_version = 65539;");
  EXPECT_EQ(MUST(file.store.fetch_prekeys("mb", "peer", kNow)).bundle_version, 3);
}

// Prekey data may take an eighth of max_db_bytes over all mailboxes together. Rows are charged
// their blobs plus 74 bytes here: 256 + 74 = 330 for a key, 4096 + 512 + 74 = 4682 for a bundle.
TEST(RelayStorePrekeys, ByteCapCountsEveryPrekeyRow) {
  auto limits = object_limits();
  limits.max_db_bytes = 8 * 1024 * 1024;  // cap 1 MiB
  const int64_t cap = 1024 * 1024;
  auto store = memory_store(limits);
  // Mailbox ids of 10 bytes: 330 bytes per key row of 256, 4682 per bundle row.
  auto full_record = [](const std::string& mailbox, uint32_t generation, uint8_t batch) {
    auto out = record(mailbox, generation, 200, batch, 256);
    out.signed_prekey_blob = base::Bytes(4096, 1);
    out.signed_prekey_sig = base::Bytes(512, 2);
    return out;
  };
  for (const char* mailbox : {"mailbox-00", "mailbox-01", "mailbox-02"}) {
    for (uint8_t batch = 0; batch < 5; ++batch) {
      MUST(store.publish_prekeys(full_record(mailbox, 1, batch), kOwner, kNow));
    }
  }
  // 3 * 334682 = 1004046 bytes, which leaves 44530 of the 1048576.
  const int64_t used = 3 * (4682 + 1000 * 330);
  // A fourth mailbox that fills the cap to the byte: its bundle row, 120 full rows and one of
  // the remaining length.
  auto last = full_record("mailbox-03", 1, 9);
  last.one_time_prekeys.resize(120);
  // 44530 - 4682 - 39600 - 74 = 174 bytes for the last key. The two asserts keep this a valid key
  // length; if the sizes above change, the 120 has to change with them.
  const int64_t rest = cap - used - 4682 - 120 * 330 - 74;
  ASSERT_GT(rest, 0);
  ASSERT_LE(rest, 256);
  // 175 bytes is one over the cap; dropping that byte below makes the total fit exactly.
  last.one_time_prekeys.push_back(base::Bytes(rest + 1, 3));
  EXPECT_EQ(store.publish_prekeys(last, kOwner, kNow).error(), RelayError::QuotaExceeded);
  EXPECT_EQ(rejected_quota(store), 1);
  last.one_time_prekeys.back().pop_back();
  MUST(store.publish_prekeys(last, kOwner, kNow));

  // Full: a new generation is measured without the rows it replaces.
  EXPECT_EQ(store.publish_prekeys(record("mailbox-04", 0, 0), kOwner, kNow).error(),
            RelayError::QuotaExceeded);
  // The new rows need 4682 + 200 * 330 = 70682 bytes. They fit only because the 334682 bytes of
  // generation 1 are subtracted first.
  auto replacement = full_record("mailbox-00", 2, 8);
  MUST(store.publish_prekeys(replacement, kOwner, kNow));
  EXPECT_EQ(rejected_quota(store), 2);
}

TEST(RelayStorePrekeys, FullDatabaseRefusesAndCounts) {
  auto limits = object_limits();
  // Measured on an empty store, so the limit leaves room for 1000 bytes more. Twenty keys hold
  // just 640 bytes, and 640 + 260 would fit; the refusal depends on the overhead estimated for
  // each row.
  limits.max_db_bytes = MUST(memory_store().db_size_bytes()) + 1000;
  auto store = memory_store(limits);
  EXPECT_EQ(store.publish_prekeys(record("mb", 0, 20), kOwner, kNow).error(),
            RelayError::QuotaExceeded);
  EXPECT_EQ(rejected_quota(store), 1);
  MUST(store.publish_prekeys(record("mb", 0, 0), kOwner, kNow));  // an estimate of 260 fits
}

}  // namespace
