/*
 * The tests cover invites, which are blobs with a limited life and number of reads, and the
 * issuance quota kept per commitment. Both record times from kMinute rather than kNow, and both
 * refuse to write once the database is at its cap. Tests that check stored columns use a FileStore
 * and query its tables; the others see only what the calls answer.
 */
#include <gtest/gtest.h>

#include "objects_test_util.h"

namespace {

using namespace relay_objects_test;

TEST(RelayStoreInvites, GrantIsClampedAndEachReadSpendsAUse) {
  auto store = memory_store();
  base::Bytes bytes(500, 0x61);
  // Ten days and 5 uses are cut to 172800 seconds and 3 uses, and the grant reports what was
  // given, not what was asked.
  auto grant = MUST(store.put_invite("invite", bytes, 10 * 86400, 5, kNow));
  EXPECT_EQ(grant.uses, 3u);
  EXPECT_EQ(grant.ttl_secs, 172800u);
  EXPECT_EQ(grant.expires_at, kMinute + 172800);
  for (int read = 0; read < 3; ++read) {
    EXPECT_EQ(MUST(store.get_invite("invite", kNow + read)), bytes) << read;
  }
  // A spent invite reads exactly like one that was never stored.
  EXPECT_EQ(MUST(store.get_invite("invite", kNow + 3)), std::nullopt);
  EXPECT_EQ(MUST(store.get_invite("never stored", kNow)), std::nullopt);
}

TEST(RelayStoreInvites, GrantTable) {
  // The life is clamped to 1..172800 seconds and the uses to 1..3. The expiry is kMinute plus the
  // granted life, but at least 60 seconds: a life of 30 is granted as 30 and expires at kMinute +
  // 60, while 61 gives kMinute + 61. UINT64_MAX has to be clamped before it is added to a time.
  struct Case {
    uint64_t ttl;
    uint32_t uses;
    uint64_t granted_ttl;
    uint32_t granted_uses;
    int64_t expires_at;
  } cases[] = {
      {0, 0, 1, 1, kMinute + 60},  // life 0 counts as 1, kept a minute
      {30, 1, 30, 1, kMinute + 60},
      {60, 2, 60, 2, kMinute + 60},
      {61, 3, 61, 3, kMinute + 61},
      {172800, 4, 172800, 3, kMinute + 172800},
      {172801, UINT32_MAX, 172800, 3, kMinute + 172800},
      {UINT64_MAX, 3, 172800, 3, kMinute + 172800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ttl);
    auto store = memory_store();
    auto grant = MUST(store.put_invite("i", base::Bytes(8, 1), c.ttl, c.uses, kNow));
    EXPECT_EQ(grant.ttl_secs, c.granted_ttl);
    EXPECT_EQ(grant.uses, c.granted_uses);
    EXPECT_EQ(grant.expires_at, c.expires_at);
  }
}

TEST(RelayStoreInvites, ExpiresWithItsDeadline) {
  auto store = memory_store();
  base::Bytes bytes(8, 2);
  MUST(store.put_invite("short", bytes, 0, 3, kNow));
  EXPECT_EQ(MUST(store.get_invite("short", kMinute + 59)), bytes);
  // The deadline itself is already too late. Two of the three uses are left, so only time can
  // explain the empty answer.
  EXPECT_EQ(MUST(store.get_invite("short", kMinute + 60)), std::nullopt);
}

TEST(RelayStoreInvites, RefusesBadIdsAndSizes) {
  // An id takes 1 to 128 bytes and the content 1 to 8192; empty content is answered with TooLarge
  // as well. A case without an error expects a grant.
  struct Case {
    const char* name;
    std::string id;
    size_t length;
    std::optional<RelayError> error;
  } cases[] = {
      {"empty id", "", 10, RelayError::Malformed},
      {"id of 128 bytes", std::string(128, 'i'), 10, std::nullopt},
      {"id of 129 bytes", std::string(129, 'i'), 10, RelayError::Malformed},
      {"empty bytes", "i", 0, RelayError::TooLarge},
      {"8192 bytes", "i", 8192, std::nullopt},
      {"8193 bytes", "i", 8193, RelayError::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = memory_store();
    auto grant = store.put_invite(c.id, base::Bytes(c.length, 3), 60, 1, kNow);
    if (c.error) {
      EXPECT_EQ(grant.error(), *c.error);
    } else {
      EXPECT_TRUE(grant.has_value());
    }
    // Bad input is not a quota refusal, so the counter stays at 0.
    EXPECT_EQ(rejected_quota(store), 0);
  }
}

TEST(RelayStoreInvites, FullDatabaseRefusesAndCounts) {
  auto limits = object_limits();
  // A cap equal to the size of a fresh store leaves no room, so the first write is refused.
  limits.max_db_bytes = MUST(memory_store().db_size_bytes());
  auto store = memory_store(limits);
  EXPECT_EQ(store.put_invite("i", base::Bytes(8, 1), 60, 1, kNow).error(),
            RelayError::QuotaExceeded);
  EXPECT_EQ(rejected_quota(store), 1);
}

TEST(RelayStoreInvites, RewriteReplacesBytesAndUsesAndKeepsCreation) {
  FileStore file;
  MUST(file.store.put_invite("i", base::Bytes(8, 1), 600, 1, kNow));
  EXPECT_TRUE(MUST(file.store.get_invite("i", kNow)));  // its one use is spent
  MUST(file.store.put_invite("i", base::Bytes(9, 2), 600, 2, kNow + 120));
  MUST(file.store.put_invite("i", base::Bytes(10, 3), 600, 2, kNow + 240));
  // The third write keeps the creation time of the second. The first one's time is gone, because
  // its only use was spent before the rewrite.
  EXPECT_EQ(file.scalar("SELECT created_at FROM invites;"), kMinute + 120);
  // The expiry does move with each rewrite: 240 + 600 seconds after kMinute.
  EXPECT_EQ(file.scalar("SELECT expires_at FROM invites;"), kMinute + 240 + 600);
  EXPECT_EQ(MUST(file.store.get_invite("i", kNow + 240)), base::Bytes(10, 3));
  // The uses are replaced, not added up: 2 from the last write less one read leaves 1.
  EXPECT_EQ(file.scalar("SELECT uses_left FROM invites;"), 1);
}

TEST(RelayStoreIssuanceQuota, FiftyPerCommitmentForGood) {
  auto store = memory_store();
  base::Bytes commitment(32, 0xc1), other(32, 0xc2);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(MUST(store.try_issue_quota(commitment, 50, kNow))) << i;
  EXPECT_FALSE(MUST(store.try_issue_quota(commitment, 50, kNow)));
  // The quota has no window: thirty days later the count still stands at 50.
  EXPECT_FALSE(MUST(store.try_issue_quota(commitment, 50, kNow + 30 * 86400)));
  EXPECT_TRUE(MUST(store.try_issue_quota(other, 50, kNow)));
  // A higher limit lets the same commitment go on.
  EXPECT_TRUE(MUST(store.try_issue_quota(commitment, 51, kNow)));
  // Refused calls are not counted. After 50 issues and two refusals, a limit of 51 admits exactly
  // one more.
  EXPECT_FALSE(MUST(store.try_issue_quota(commitment, 51, kNow)));
}

TEST(RelayStoreIssuanceQuota, LimitZeroAndFullDatabaseRefuse) {
  auto store = memory_store();
  EXPECT_FALSE(MUST(store.try_issue_quota(base::Bytes(32, 1), 0, kNow)));

  auto limits = object_limits();
  limits.max_db_bytes = MUST(memory_store().db_size_bytes());
  auto full = memory_store(limits);
  // A full database answers false here, where put_invite returns an error, but it still adds to
  // rejected_quota.
  EXPECT_FALSE(MUST(full.try_issue_quota(base::Bytes(32, 1), 50, kNow)));
  EXPECT_EQ(rejected_quota(full), 1);
}

TEST(RelayStoreIssuanceQuota, KeepsTheFirstIssuanceTime) {
  FileStore file;
  base::Bytes commitment(32, 0xc3);
  MUST(file.store.try_issue_quota(commitment, 50, kNow));
  MUST(file.store.try_issue_quota(commitment, 50, kNow + 7200));
  // The second issue, two hours later, raises the count to 2 and leaves first_at alone.
  EXPECT_EQ(file.scalar("SELECT first_at FROM token_issue_quota;"), kMinute);
  EXPECT_EQ(file.scalar("SELECT issued FROM token_issue_quota;"), 2);
}

}  // namespace
