/*
 * Keeps the crypto_contacts table, with a single statement per call and no transaction opened
 * here, so a caller that needs two calls to agree must hold one around them. A contact without a
 * row is an empty optional to the single-contact getters, while a value of the wrong storage class
 * is an error, because these reads go through the column helpers. The writes keep a contact's
 * first_seen_at and rowid stable, and the listing order rests on both.
 */
#include "messenger_store/contacts.h"

#include "columns.h"
#include "run.h"

namespace messenger_store {

Result<void> put_crypto_contact(EncryptedDb& db, std::string_view contact_id,
                                std::optional<std::string_view> wallet_address,
                                base::ByteView identity_public_blob, std::string_view trust_state) {
  // REPLACE deletes the old row and inserts a new one, so each column the caller doesn't pass is
  // read back from the old row; one left out would be lost. For a new contact the subselects yield
  // NULL: SQLite then picks the rowid, and first_seen_at falls through to ?5. Keeping the rowid
  // keeps the contact's place among those with an equal first_seen_at.
  auto statement = TRY(db.connection().prepare(
      "INSERT OR REPLACE INTO crypto_contacts(rowid, contact_id, wallet_address, "
      "identity_public_blob, trust_state, first_seen_at, verified_at, identity_changed_at) "
      "VALUES ((SELECT rowid FROM crypto_contacts WHERE contact_id=?1), ?1, "
      "COALESCE(?2, (SELECT wallet_address FROM crypto_contacts WHERE contact_id=?1)), ?3, ?4, "
      "COALESCE((SELECT first_seen_at FROM crypto_contacts WHERE contact_id=?1), ?5), "
      "(SELECT verified_at FROM crypto_contacts WHERE contact_id=?1), "
      "(SELECT identity_changed_at FROM crypto_contacts WHERE contact_id=?1))"));
  TRY(statement.bind_text(1, contact_id));
  if (wallet_address) {
    TRY(statement.bind_text(2, *wallet_address));
  } else {
    // NULL means "keep the stored address", not "erase it"; clear_crypto_contact_wallet does the
    // erasing.
    TRY(statement.bind_null(2));
  }
  TRY(statement.bind_blob(3, identity_public_blob));
  TRY(statement.bind_text(4, trust_state));
  // Used when no first_seen_at is stored: a contact first put at 1000 and put again at 5000 stays
  // at 1000.
  TRY(statement.bind_int64(5, now_millis()));
  TRY(statement.run());
  return base::ok();
}

Result<std::vector<CryptoContactListItem>> list_crypto_contacts(EncryptedDb& db) {
  // The same order in which join_contacts_of_one_key reads contacts, where the first of a key is
  // the one that survives; rowid settles equal times.
  auto statement = TRY(db.connection().prepare(
      "SELECT contact_id, trust_state FROM crypto_contacts ORDER BY first_seen_at, rowid"));
  std::vector<CryptoContactListItem> items;
  while (TRY(statement.step())) {
    CryptoContactListItem item;
    item.contact_id = TRY(column::text(statement, 0));
    item.trust_state = TRY(column::text(statement, 1));
    items.push_back(std::move(item));
  }
  return items;
}

Result<std::optional<std::string>> get_crypto_contact_trust(EncryptedDb& db,
                                                            std::string_view contact_id) {
  // Read for every member of a group send and every contact of a chat list pass: kept prepared.
  auto statement =
      TRY(db.connection().cached("SELECT trust_state FROM crypto_contacts WHERE contact_id=?1"));
  TRY(statement->bind_text(1, contact_id));
  if (!TRY(statement->step())) return std::optional<std::string>();
  return std::optional<std::string>(TRY(column::text(*statement, 0)));
}

// Updates an existing row only: an id without one matches nothing and still returns ok. The caller
// picks the trust text, which isn't checked here.
Result<void> set_crypto_contact_trust(EncryptedDb& db, std::string_view contact_id,
                                      std::string_view trust_state, bool mark_verified) {
  auto statement = TRY(db.connection().prepare(
      "UPDATE crypto_contacts SET trust_state=?2, verified_at=COALESCE(?3, verified_at) "
      "WHERE contact_id=?1"));
  TRY(statement.bind_text(1, contact_id));
  TRY(statement.bind_text(2, trust_state));
  if (mark_verified) {
    TRY(statement.bind_int64(3, now_millis()));
  } else {
    // With NULL the COALESCE keeps the earlier verified_at, so a move to a lesser trust state
    // doesn't erase when the contact was verified.
    TRY(statement.bind_null(3));
  }
  TRY(statement.run());
  return base::ok();
}

// An empty result stands for both a contact without an address and an id without a row.
Result<std::optional<std::string>> get_crypto_contact_wallet(EncryptedDb& db,
                                                             std::string_view contact_id) {
  auto statement = TRY(
      db.connection().prepare("SELECT wallet_address FROM crypto_contacts WHERE contact_id=?1"));
  TRY(statement.bind_text(1, contact_id));
  if (!TRY(statement.step())) return std::optional<std::string>();
  return TRY(column::optional_text(statement, 0));
}

Result<void> clear_crypto_contact_wallet(EncryptedDb& db, std::string_view contact_id) {
  TRY(run_with_text(db.connection(),
                    "UPDATE crypto_contacts SET wallet_address=NULL WHERE contact_id=?1",
                    contact_id));
  return base::ok();
}

Result<std::optional<base::Bytes>> get_crypto_contact_identity(EncryptedDb& db,
                                                               std::string_view contact_id) {
  auto statement = TRY(db.connection().prepare(
      "SELECT identity_public_blob FROM crypto_contacts WHERE contact_id=?1"));
  TRY(statement.bind_text(1, contact_id));
  if (!TRY(statement.step())) return std::optional<base::Bytes>();
  return std::optional<base::Bytes>(TRY(column::blob(statement, 0)));
}

// Ordered by contact id, not by first sight. A single row with an unreadable id or blob fails the
// whole call instead of being skipped.
Result<std::map<std::string, base::Bytes>> crypto_contact_identities(EncryptedDb& db) {
  auto statement =
      TRY(db.connection().prepare("SELECT contact_id, identity_public_blob FROM crypto_contacts"));
  std::map<std::string, base::Bytes> identities;
  while (TRY(statement.step()))
    identities.emplace(TRY(column::text(statement, 0)), TRY(column::blob(statement, 1)));
  return identities;
}

Result<bool> chat_or_contact_exists(EncryptedDb& db, std::string_view id) {
  auto statement =
      TRY(db.connection().prepare("SELECT EXISTS(SELECT 1 FROM chat_threads WHERE chat_id=?1) "
                                  "OR EXISTS(SELECT 1 FROM crypto_contacts WHERE contact_id=?1)"));
  TRY(statement.bind_text(1, id));
  // A SELECT of two EXISTS without a FROM yields exactly one row, 0 or 1, so whether step found a
  // row needs no test.
  TRY(statement.step());
  return TRY(column::integer(statement, 0)) != 0;
}

}  // namespace messenger_store
