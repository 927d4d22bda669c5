/*
 * Stores and reads the device's identity keys and stores prekeys. Each put is one INSERT OR
 * REPLACE that carries nothing over from a row it replaces, so callers must pass the full record
 * every time.
 */
#include "messenger_store/device_keys.h"

#include "columns.h"

namespace messenger_store {

Result<void> put_prekey(EncryptedDb& db, std::string_view key_id, std::string_view key_type,
                        base::ByteView public_blob, std::string_view status) {
  // private_blob is written as NULL and created_at as the current time, so a replaced prekey loses
  // any private part its row held and starts with a new age.
  auto statement = TRY(db.connection().prepare(
      "INSERT OR REPLACE INTO crypto_prekeys(key_id, key_type, public_blob, private_blob, "
      "status, created_at) VALUES (?1, ?2, ?3, NULL, ?4, ?5)"));
  TRY(statement.bind_text(1, key_id));
  TRY(statement.bind_text(2, key_type));
  TRY(statement.bind_blob(3, public_blob));
  TRY(statement.bind_text(4, status));
  TRY(statement.bind_int64(5, now_millis()));
  TRY(statement.run());
  return base::ok();
}

// Empty only when the device has no row. A NULL in any of the three columns is an error, so an
// incomplete identity is never mistaken for a missing one.
Result<std::optional<CryptoIdentity>> get_crypto_identity(EncryptedDb& db,
                                                          std::string_view device_id) {
  auto statement = TRY(db.connection().prepare(
      "SELECT identity_public_blob, identity_private_blob, suite_id FROM crypto_identity "
      "WHERE device_id=?1"));
  TRY(statement.bind_text(1, device_id));
  if (!TRY(statement.step())) return std::optional<CryptoIdentity>();
  CryptoIdentity identity;
  identity.public_blob = TRY(column::blob(statement, 0));
  identity.private_blob = TRY(column::secret_blob(statement, 1));
  identity.suite_id = TRY(column::integer(statement, 2));
  return std::optional<CryptoIdentity>(std::move(identity));
}

Result<void> put_crypto_identity(EncryptedDb& db, std::string_view device_id,
                                 base::ByteView public_blob, base::ByteView private_blob,
                                 int64_t suite_id) {
  // Both key halves and the suite go in with one statement, so a reader can't meet the public half
  // of one identity beside the private half of another.
  auto statement = TRY(db.connection().prepare(
      "INSERT OR REPLACE INTO crypto_identity(device_id, identity_public_blob, "
      "identity_private_blob, suite_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5)"));
  TRY(statement.bind_text(1, device_id));
  TRY(statement.bind_blob(2, public_blob));
  TRY(statement.bind_blob(3, private_blob));
  TRY(statement.bind_int64(4, suite_id));
  TRY(statement.bind_int64(5, now_millis()));
  TRY(statement.run());
  return base::ok();
}

}  // namespace messenger_store
