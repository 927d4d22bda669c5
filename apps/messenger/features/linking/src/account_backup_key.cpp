/*
 * Packs the account backup key, its epoch and, where there is one, its domain into a single
 * profile-store record, and moves an older bare key into that form. Storing goes through the
 * encoder, so a refused epoch or domain never reaches the database. The lift uses the same path
 * with epoch 1 and no domain, then empties the old entry in the same transaction. Failures come
 * back as refusal values, which display turns into text for the user.
 */
#include "messenger_app/linking/account_backup_key.h"

#include <algorithm>
#include <string>

#include "base/canonical.h"
#include "messenger_store/kv.h"

namespace messenger_app::pairing {

namespace {

using core_crypto::root_kdf::BackupDomain;
using core_crypto::root_kdf::BackupEpochError;
using Kind = AccountBackupKeyRefusal::Kind;

// The flag byte after the epoch tells a reader whether six domain bytes stand before the key.
constexpr uint8_t kNoDomain = 0;
constexpr uint8_t kDomainFollows = 1;

AccountBackupKeyRefusal epoch_refusal(BackupEpochError error) {
  return AccountBackupKeyRefusal{.kind = Kind::Epoch, .epoch_error = error};
}

AccountBackupKeyRefusal store_refusal(const messenger_store::StoreError& error) {
  return AccountBackupKeyRefusal{.kind = Kind::Store, .detail = messenger_store::debug(error)};
}

// The caller's open transaction, or one of this call's own.
base::Result<std::optional<messenger_store::TxScope>, AccountBackupKeyRefusal> joined_tx(
    messenger_store::EncryptedDb& db) {
  auto tx = db.immediate_tx();
  if (tx) return std::optional<messenger_store::TxScope>(std::move(tx).value());
  // A transaction already open on this handle is no failure here: the empty optional means that
  // the writes join it and that the commit is left to the caller.
  if (tx.error().kind == messenger_store::StoreError::Kind::NestedTransaction)
    return std::optional<messenger_store::TxScope>();
  return base::fail(store_refusal(tx.error()));
}

}  // namespace

std::string display(const AccountBackupKeyRefusal& refusal) {
  switch (refusal.kind) {
    case Kind::LegacyWithoutEpoch:
      return "ключ резервной копии лежит без записи эпохи (прежний формат «account_backup_key»): "
             "эпоха 1 или эпоха 2 какой сети — по 32 байтам не сказать (D-413). Ключ не "
             "читается; подъём прежнего формата — lift_legacy_account_backup_key";
    case Kind::NoEpoch:
      return "ключ резервной копии пришёл без эпохи: хранить его не на что опереть — отказ";
    case Kind::Epoch:
      return "эпоха ключа резервной копии: " + core_crypto::root_kdf::display(refusal.epoch_error);
    case Kind::EpochWithoutDomain:
      return "ключ резервной копии эпохи " + std::to_string(refusal.epoch) +
             " пришёл без домена сети/профиля/аккаунта: эпоха ≥ 2 без домена неотличима по сети "
             "(D-413) — эта сборка такой ключ не хранит";
    case Kind::Corrupt:
      return "запись ключа резервной копии повреждена (" + refusal.detail + ")";
    case Kind::Store:
      return "база профиля: " + refusal.detail;
  }
  // The switch covers all six kinds, so only a value outside the enum gets here.
  return "база профиля: " + refusal.detail;
}

base::Result<base::SecretBytes, AccountBackupKeyRefusal> encode_account_backup_key(
    const base::Secret<32>& key, std::optional<uint32_t> epoch,
    const std::optional<BackupDomain>& domain) {
  constexpr uint32_t kHighest = core_crypto::root_kdf::kHighestBackupEpoch;
  // The checks run from the epoch alone to the epoch with its domain, and nothing is built until
  // all pass. The first that fails decides the refusal: epoch 0 with a bad domain is reported as a
  // zero epoch.
  if (!epoch) return base::fail(AccountBackupKeyRefusal{.kind = Kind::NoEpoch});
  if (*epoch == 0) return base::fail(epoch_refusal({.kind = BackupEpochError::Kind::ZeroEpoch}));
  if (*epoch > kHighest) {
    return base::fail(epoch_refusal(
        {.kind = BackupEpochError::Kind::Unratified, .epoch = *epoch, .highest_known = kHighest}));
  }
  if (*epoch == kHighest && !domain)
    return base::fail(AccountBackupKeyRefusal{.kind = Kind::EpochWithoutDomain, .epoch = *epoch});
  // Epoch 1 carries no domain and epoch 2 needs a known network: the label says which.
  if (domain) {
    // The label is computed only for its verdict on this epoch and domain; its text is not stored.
    auto label = domain->label(*epoch);
    if (!label) return base::fail(epoch_refusal(label.error()));
  }

  // The size must equal what is written below, since the writes through the pointer have no bounds
  // check. Without a domain that is 4 + 4 + 1 + 32 = 41 bytes; a domain adds 1 + 1 + 4, giving 47.
  base::SecretBytes record(domain ? kRecordSizeWithDomain : kRecordSizeWithoutDomain);
  uint8_t* at = record.data();
  at = std::copy(kAccountBackupKeyMagic.begin(), kAccountBackupKeyMagic.end(), at);
  base::store_be32(at, *epoch);
  at += 4;
  *at++ = domain ? kDomainFollows : kNoDomain;
  // The network is written plus one, so network 0 is stored as 1. A profile kind of 1 stays 1, and
  // any other value is written as 2.
  if (domain) {
    *at++ = static_cast<uint8_t>(domain->network + 1);
    *at++ = domain->profile_kind == 1 ? 1 : 2;
    base::store_be32(at, domain->account);
    at += 4;
  }
  std::copy(key.view().begin(), key.view().end(), at);
  return record;
}

base::Result<void, AccountBackupKeyRefusal> store_account_backup_key(
    messenger_store::EncryptedDb& db, const base::Secret<32>& key, std::optional<uint32_t> epoch,
    const std::optional<BackupDomain>& domain) {
  base::SecretBytes record = TRY(encode_account_backup_key(key, epoch, domain));
  auto written = messenger_store::put_blob(db, kAccountBackupKeyRecordKey, record.view());
  if (!written) return base::fail(store_refusal(written.error()));
  return base::ok();
}

base::Result<bool, AccountBackupKeyRefusal> lift_legacy_account_backup_key(
    messenger_store::EncryptedDb& db) {
  auto record = messenger_store::read_blob(db, kAccountBackupKeyRecordKey);
  if (!record) return base::fail(store_refusal(record.error()));
  // An empty blob counts as no record. A filled one ends the lift, so repeating the call does not
  // overwrite a stored key.
  if (*record && !(*record)->empty()) {
    // The blob just read holds the key in an ordinary buffer, so it is wiped before returning.
    base::wipe((*record)->data(), (*record)->size());
    return false;
  }
  auto read = messenger_store::read_blob(db, kLegacyAccountBackupKey);
  if (!read) return base::fail(store_refusal(read.error()));
  if (!*read || (*read)->empty()) return false;
  // The key moves into a buffer meant for secrets, and the plain one is wiped before the length
  // check can return.
  base::SecretBytes legacy(**read);
  base::wipe((*read)->data(), (*read)->size());
  // Checked before any write, so a key of the wrong length stays where it was.
  if (legacy.size() != 32) {
    return base::fail(
        AccountBackupKeyRefusal{.kind = Kind::Corrupt, .detail = "прежний ключ не 32 байта"});
  }

  std::optional<messenger_store::TxScope> tx = TRY(joined_tx(db));
  TRY(store_account_backup_key(db, base::Secret<32>::from(legacy.view()), 1, std::nullopt));
  // The old entry is emptied only after the record is written, and an empty entry reads as no
  // legacy key on the next call.
  auto emptied = messenger_store::put_blob(db, kLegacyAccountBackupKey, {});
  if (!emptied) return base::fail(store_refusal(emptied.error()));
  // Only a transaction opened by this call is committed here. Inside a caller's transaction, true
  // means the move still depends on the caller's commit.
  if (tx) {
    auto committed = tx->commit();
    if (!committed) return base::fail(store_refusal(committed.error()));
  }
  return true;
}

}  // namespace messenger_app::pairing
