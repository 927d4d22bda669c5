/*
 * Keeps crypto sessions as rows keyed by session id, so one contact device can have several at
 * once. Where a single session is wanted, the row with the newest updated_at stands for the
 * device, and put_crypto_session stamps that time itself. Marking all sessions stale therefore
 * blocks sending to a device until a newer session without the mark is stored for it. The three
 * readers share read_session and differ in the columns they select ahead of it.
 */
#include "messenger_store/sessions.h"

#include "columns.h"
#include "run.h"

namespace messenger_store {

namespace {

// The row columns from `first` on: session_id, session_blob, trust_state, safety_number_hash,
// stale_after_restore, updated_at.
sqlite::Result<CryptoSessionRow> read_session(const sqlite::Statement& statement, int first) {
  // `first` is 0 for the lookup by device, 1 for the list and 2 for the lookup by id. The columns
  // are read by position, so a change to their order has to be made in all three SELECTs.
  CryptoSessionRow row;
  row.session_id = TRY(column::text(statement, first));
  row.session_blob = TRY(column::secret_blob(statement, first + 1));
  row.trust_state = TRY(column::text(statement, first + 2));
  row.safety_number_hash = TRY(column::text(statement, first + 3));
  // SQLite has no boolean type; put_crypto_session writes 0 or 1, and any other nonzero value
  // would read as stale too.
  row.stale_after_restore = TRY(column::integer(statement, first + 4)) != 0;
  row.updated_at = TRY(column::integer(statement, first + 5));
  return row;
}

}  // namespace

// Of several sessions the most recently written one wins: with updated_at 100 and 250 the second
// is returned. The index idx_crypto_sessions_contact covers both the filter and the order.
Result<std::optional<CryptoSessionRow>> get_crypto_session(EncryptedDb& db,
                                                           std::string_view contact_id,
                                                           std::string_view device_id) {
  auto statement = TRY(db.connection().prepare(
      "SELECT session_id, session_blob, trust_state, safety_number_hash, stale_after_restore, "
      "updated_at FROM crypto_sessions WHERE contact_id=?1 AND device_id=?2 "
      "ORDER BY updated_at DESC LIMIT 1"));
  TRY(statement.bind_text(1, contact_id));
  TRY(statement.bind_text(2, device_id));
  // No session for the device is a normal answer, an empty optional, and not an error.
  if (!TRY(statement.step())) return std::optional<CryptoSessionRow>();
  return std::optional<CryptoSessionRow>(TRY(read_session(statement, 0)));
}

// The conflict is on session_id alone. Storing a known id replaces its whole row, contact and
// device included, while other sessions of the same device stay beside it.
Result<void> put_crypto_session(EncryptedDb& db, const NewCryptoSession& session) {
  auto statement = TRY(db.connection().prepare(
      "INSERT OR REPLACE INTO crypto_sessions(contact_id, device_id, session_id, session_blob, "
      "trust_state, safety_number_hash, stale_after_restore, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  TRY(statement.bind_text(1, session.contact_id));
  TRY(statement.bind_text(2, session.device_id));
  TRY(statement.bind_text(3, session.session_id));
  TRY(statement.bind_blob(4, session.session_blob));
  TRY(statement.bind_text(5, session.trust_state));
  TRY(statement.bind_text(6, session.safety_number_hash));
  TRY(statement.bind_int64(7, session.stale_after_restore ? 1 : 0));
  // The time is taken here and not from the caller, so rewriting an older session also makes it
  // the newest of its device.
  TRY(statement.bind_int64(8, now_millis()));
  TRY(statement.run());
  return base::ok();
}

// Sessions of all the contact's devices come in one list, newest first and not grouped by device.
// A contact without sessions gives an empty list.
Result<std::vector<CryptoSessionListItem>> list_crypto_sessions_all(EncryptedDb& db,
                                                                    std::string_view contact_id) {
  auto statement = TRY(db.connection().prepare(
      "SELECT device_id, session_id, session_blob, trust_state, safety_number_hash, "
      "stale_after_restore, updated_at FROM crypto_sessions WHERE contact_id=?1 "
      "ORDER BY updated_at DESC"));
  TRY(statement.bind_text(1, contact_id));
  std::vector<CryptoSessionListItem> items;
  while (TRY(statement.step())) {
    CryptoSessionListItem item;
    item.device_id = TRY(column::text(statement, 0));
    item.session = TRY(read_session(statement, 1));
    items.push_back(std::move(item));
  }
  return items;
}

// session_id is the primary key, so at most one row matches and no order or limit is needed.
Result<std::optional<StoredCryptoSession>> get_crypto_session_by_id(EncryptedDb& db,
                                                                   std::string_view session_id) {
  auto statement = TRY(db.connection().prepare(
      "SELECT contact_id, device_id, session_id, session_blob, trust_state, safety_number_hash, "
      "stale_after_restore, updated_at FROM crypto_sessions WHERE session_id=?1"));
  TRY(statement.bind_text(1, session_id));
  if (!TRY(statement.step())) return std::optional<StoredCryptoSession>();
  StoredCryptoSession stored{.contact_id = TRY(column::text(statement, 0))};
  stored.row.device_id = TRY(column::text(statement, 1));
  stored.row.session = TRY(read_session(statement, 2));
  return std::optional<StoredCryptoSession>(std::move(stored));
}

// Removes every session of the device, not just the newest. The result is the number removed, and
// 0 is no error.
Result<uint64_t> delete_crypto_sessions_of_device(EncryptedDb& db, std::string_view contact_id,
                                                  std::string_view device_id) {
  return TRY(run_with_texts(db.connection(),
                            "DELETE FROM crypto_sessions WHERE contact_id=?1 AND device_id=?2",
                            {contact_id, device_id}));
}

Result<uint32_t> mark_all_crypto_sessions_stale(EncryptedDb& db) {
  TRY(db.connection().execute("UPDATE crypto_sessions SET stale_after_restore=1"));
  // SQLite counts each row the UPDATE matched, even if its value was already 1: with three
  // sessions of which two were stale, this returns 3.
  return uint32_t(db.connection().changes());
}

// Just the newest session decides. If it is stale the answer is false even when an older one is
// not, and without a session it is false as well.
Result<bool> crypto_session_send_allowed(EncryptedDb& db, std::string_view contact_id,
                                         std::string_view device_id) {
  auto session = TRY(get_crypto_session(db, contact_id, device_id));
  return session.has_value() && !session->stale_after_restore;
}

}  // namespace messenger_store
