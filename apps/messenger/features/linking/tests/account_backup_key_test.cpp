// The account backup key record on a real profile database: which epochs and domains are kept,
// the bytes of both record sizes, and the lift of the older bare key.
#include "messenger_app/linking/account_backup_key.h"

#include <gtest/gtest.h>

#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::pairing {
namespace {

namespace t = messenger_app::testing;
using core_crypto::root_kdf::BackupDomain;
using core_crypto::root_kdf::BackupEpochError;
using BackupKeyKind = AccountBackupKeyRefusal::Kind;

// Bytes a0 to bf, the same run that record_of appends, so encoded records can be compared byte for
// byte.
base::Secret<32> backup_key() { return base::Secret<32>::from(t::byte_range(32, 0xa0)); }

// Builds the expected record by hand, header then key, without calling the encoder under test.
base::Bytes record_of(base::ByteView header) {
  base::Bytes out(header.begin(), header.end());
  base::append(out, t::byte_range(32, 0xa0));
  return out;
}

TEST(AccountBackupKeyRecord, EpochsAndDomains) {
  // The four account bytes all differ, so a swapped byte order would show in the record.
  const BackupDomain testnet_ghost{.account = 0x01020304, .network = 1, .profile_kind = 2};
  auto one = encode_account_backup_key(backup_key(), 1, std::nullopt);
  ASSERT_TRUE(one);
  // Without a domain the record is 4 bytes of tag, 4 of epoch, a single 0 and the 32-byte key: 41
  // bytes.
  EXPECT_EQ(one->size(), kRecordSizeWithoutDomain);
  EXPECT_EQ(base::Bytes(one->view().begin(), one->view().end()),
            record_of(base::Bytes{'T', 'B', 'K', '1', 0, 0, 0, 1, 0}));
  auto two = encode_account_backup_key(backup_key(), 2, testnet_ghost);
  ASSERT_TRUE(two);
  // With a domain, seven bytes follow the epoch in place of one, the last four being the account
  // in big-endian order: 47 bytes.
  EXPECT_EQ(two->size(), kRecordSizeWithDomain);
  EXPECT_EQ(base::Bytes(two->view().begin(), two->view().end()),
            record_of(base::Bytes{'T', 'B', 'K', '1', 0, 0, 0, 2, 1, 2, 2, 1, 2, 3, 4}));

  struct Case {
    std::optional<uint32_t> epoch;
    std::optional<BackupDomain> domain;
    AccountBackupKeyRefusal refusal;
  };
  // Epoch 1 takes no domain and epoch 2 needs one, so both mismatches are refused, but by
  // different kinds: NoDomain inside an Epoch refusal for the first, EpochWithoutDomain for the
  // second. The last row has a permitted epoch and fails on its network alone.
  const Case kRefused[] = {
      {std::nullopt, std::nullopt, {.kind = BackupKeyKind::NoEpoch}},
      {0,
       std::nullopt,
       {.kind = BackupKeyKind::Epoch, .epoch_error = {.kind = BackupEpochError::Kind::ZeroEpoch}}},
      {3,
       testnet_ghost,
       {.kind = BackupKeyKind::Epoch,
        .epoch_error = {.kind = BackupEpochError::Kind::Unratified,
                        .epoch = 3,
                        .highest_known = 2}}},
      {1,
       testnet_ghost,
       {.kind = BackupKeyKind::Epoch,
        .epoch_error = {.kind = BackupEpochError::Kind::NoDomain, .epoch = 1}}},
      {2, std::nullopt, {.kind = BackupKeyKind::EpochWithoutDomain, .epoch = 2}},
      {2,
       BackupDomain{.network = 7},
       {.kind = BackupKeyKind::Epoch,
        .epoch_error = {.kind = BackupEpochError::Kind::UnknownNetwork, .network = 7}}},
  };
  for (const Case& c : kRefused) {
    auto refused = encode_account_backup_key(backup_key(), c.epoch, c.domain);
    // 99 in a failure message marks the row that has no epoch.
    ASSERT_FALSE(refused) << c.epoch.value_or(99);
    EXPECT_EQ(refused.error(), c.refusal) << c.epoch.value_or(99);
  }
  EXPECT_EQ(display(AccountBackupKeyRefusal{.kind = BackupKeyKind::EpochWithoutDomain, .epoch = 2}),
            "ключ резервной копии эпохи 2 пришёл без домена сети/профиля/аккаунта: эпоха ≥ 2 без "
            "домена неотличима по сети (D-413) — эта сборка такой ключ не хранит");
  EXPECT_EQ(display(AccountBackupKeyRefusal{.kind = BackupKeyKind::NoEpoch}),
            "ключ резервной копии пришёл без эпохи: хранить его не на что опереть — отказ");
  // Row 1 is epoch zero. Only the prefix is compared, so the wording of the nested epoch error is
  // left open.
  EXPECT_TRUE(display(kRefused[1].refusal).starts_with("эпоха ключа резервной копии: эпоха "));
}

// Gives each test a database of its own. `dir_` is declared before `db_` because the database is
// created in it, and members are destroyed in reverse order, so the database goes before its
// directory.
class AccountBackupKeyStore : public ::testing::Test {
 protected:
  std::optional<base::Bytes> blob(std::string_view key) {
    // None and an empty value are different results here: none for a row that was not found, empty
    // for one that was cleared. The tests below rely on that.
    return messenger_store::get_blob(db_, key);
  }

  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
};

TEST_F(AccountBackupKeyStore, LegacyKeyIsLiftedOnce) {
  t::put(db_, kLegacyAccountBackupKey, t::byte_range(32, 0xa0));
  auto lifted = lift_legacy_account_backup_key(db_);
  ASSERT_TRUE(lifted) << display(lifted.error());
  // True means a key was moved by this call; false means there was nothing to do, which is not an
  // error.
  EXPECT_TRUE(*lifted);
  EXPECT_EQ(blob(kAccountBackupKeyRecordKey),
            record_of(base::Bytes{'T', 'B', 'K', '1', 0, 0, 0, 1, 0}));
  // The old row stays, emptied, and the next call takes that as nothing to lift.
  EXPECT_EQ(blob(kLegacyAccountBackupKey), base::Bytes{});
  EXPECT_FALSE(MUST(lift_legacy_account_backup_key(db_)));

  // A record already there is kept even when a legacy key shows up again.
  t::put(db_, kLegacyAccountBackupKey, t::byte_range(32, 0x10));
  EXPECT_FALSE(MUST(lift_legacy_account_backup_key(db_)));
  // The second key, bytes 10 to 2f, is neither lifted nor cleared.
  EXPECT_EQ(blob(kLegacyAccountBackupKey), t::byte_range(32, 0x10));
}

TEST_F(AccountBackupKeyStore, NothingToLiftOrAKeyOfTheWrongSize) {
  EXPECT_FALSE(MUST(lift_legacy_account_backup_key(db_)));
  // An empty row is what a finished lift leaves behind, so it must not be reported as a key of the
  // wrong size.
  t::put(db_, kLegacyAccountBackupKey, {});
  EXPECT_FALSE(MUST(lift_legacy_account_backup_key(db_)));

  // One byte short: the lift fails, leaves the old row as it was and writes no record.
  t::put(db_, kLegacyAccountBackupKey, t::byte_range(31));
  auto refused = lift_legacy_account_backup_key(db_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(display(refused.error()),
            "запись ключа резервной копии повреждена (прежний ключ не 32 байта)");
  EXPECT_EQ(blob(kLegacyAccountBackupKey), t::byte_range(31));
  EXPECT_FALSE(blob(kAccountBackupKeyRecordKey));
}

TEST_F(AccountBackupKeyStore, FailedWritesChangeNothing) {
  t::put(db_, kLegacyAccountBackupKey, t::byte_range(32, 0xa0));
  // The legacy key cannot be emptied: the record written before it is rolled back too.
  t::refuse_kv_writes(db_, kLegacyAccountBackupKey);
  // The record is written first and the old key cleared second. With the second write refused,
  // both rows must look as they did before the call.
  auto refused = lift_legacy_account_backup_key(db_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, BackupKeyKind::Store);
  EXPECT_TRUE(display(refused.error()).starts_with("база профиля: Db")) << display(refused.error());
  EXPECT_FALSE(blob(kAccountBackupKeyRecordKey));
  EXPECT_EQ(blob(kLegacyAccountBackupKey), t::byte_range(32, 0xa0));
  // refuse_kv_writes works through a trigger of this name; it is dropped before the next refusal
  // is set up on another key.
  ASSERT_TRUE(db_.connection().execute("DROP TRIGGER refuse_write").has_value());

  t::refuse_kv_writes(db_, kAccountBackupKeyRecordKey);
  // Epoch 1 without a domain is valid, so the refusal can come from the write alone.
  auto store = store_account_backup_key(db_, backup_key(), 1, std::nullopt);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, BackupKeyKind::Store);
  // A refused key never reaches the store.
  ASSERT_TRUE(db_.connection().execute("DROP TRIGGER refuse_write").has_value());
  // Writes are allowed again at this point, so this refusal has to come from the check of epoch
  // and domain.
  auto epoch2 = store_account_backup_key(db_, backup_key(), 2, std::nullopt);
  ASSERT_FALSE(epoch2);
  EXPECT_EQ(epoch2.error().kind, BackupKeyKind::EpochWithoutDomain);
  EXPECT_FALSE(blob(kAccountBackupKeyRecordKey));
  // The old key outlived all the failures above and can still be lifted.
  EXPECT_TRUE(MUST(lift_legacy_account_backup_key(db_)));
}

}  // namespace
}  // namespace messenger_app::pairing
