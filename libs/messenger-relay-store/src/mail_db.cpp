/*
 * Admits one envelope row to a mailbox and keeps that mailbox's counts in step. The snapshot read
 * by mailbox_admission_of feeds both new_row_quotas, which judges its counts, and credit_mailbox,
 * which finds the row by its rowid. insert_envelope_row leaves the counts alone, so an insert that
 * returns true needs a matching credit_mailbox in the same transaction, or later quota checks
 * drift from the rows.
 */
#include "mail_db.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <limits>

#include "db.h"
#include "stored_envelope.h"

namespace messenger_relay_store::detail {

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Two signed numbers overflow only when they share a sign, so the sign of b alone tells which
  // end was passed: max + 1 stays at max, min + (-1) stays at min.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t clamp_to_int64(uint64_t value) {
  constexpr auto kMax = uint64_t(std::numeric_limits<int64_t>::max());
  return value > kMax ? int64_t(kMax) : int64_t(value);
}

sqlite::Result<std::optional<MailboxAdmission>> mailbox_admission_of(sqlite::Connection& db,
                                                                     std::string_view mailbox) {
  auto statement = TRY(db.cached(
      "SELECT rowid, require_token, total_bytes, envelope_count FROM mailboxes WHERE id = ?1;"));
  TRY(statement->bind_text(1, mailbox));
  // No row is an ordinary answer, kept apart from a database error, which TRY returns.
  if (!TRY(statement->step())) return std::optional<MailboxAdmission>();
  return std::optional(MailboxAdmission{statement->column_int64(0), statement->column_int64(1) != 0,
                                        statement->column_int64(2), statement->column_int64(3)});
}

RelayResult<void> new_row_quotas(RelayStore& store, const MailboxAdmission& mailbox,
                                 uint64_t size) {
  const auto& limits = store.limits();
  // The count does not include the new row yet, hence >=: with a limit of 3, a count of 2 passes
  // and 3 is refused. Zero is no "unlimited" here, unlike in the two relay-wide limits below.
  if (mailbox.envelope_count >= int64_t(limits.max_envelopes_per_mailbox)) {
    return base::fail(RelayError::QuotaExceeded);
  }
  // total_bytes + size > max_mailbox_bytes, without wrapping.
  uint64_t held = mailbox.total_bytes > 0 ? uint64_t(mailbox.total_bytes) : 0;
  // The first test keeps the subtraction from wrapping. With a limit of 100 and a size of 30, held
  // may be at most 70; a size of 130 is refused before 100 - 130 is computed.
  if (size > limits.max_mailbox_bytes || held > limits.max_mailbox_bytes - size) {
    return base::fail(RelayError::MailboxFull);
  }
  if (limits.max_pending_envelopes != 0) {
    int64_t all = TRY(store.held_envelopes());
    // A negative count is read as 0, since the cast would otherwise turn it into a huge number and
    // refuse every envelope.
    if (uint64_t(std::max<int64_t>(all, 0)) >= limits.max_pending_envelopes) {
      return base::fail(RelayError::QuotaExceeded);
    }
  }
  if (limits.max_db_bytes != 0 && TRY(store.db_size_bytes()) >= limits.max_db_bytes) {
    return base::fail(RelayError::QuotaExceeded);
  }
  return base::ok();
}

sqlite::Result<bool> insert_envelope_row(sqlite::Connection& db, const Envelope& envelope,
                                         uint64_t size, int64_t received_at, int64_t expires_at,
                                         const std::array<uint8_t, 32>* retry_hash) {
  auto statement = TRY(db.cached(
      "INSERT INTO envelopes(envelope_id, mailbox_id, envelope, size_bytes, nonce,"
      " received_at, expires_at, retry_token_hash) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);"));
  TRY(statement->bind_text(1, envelope.header.envelope_id));
  TRY(statement->bind_text(2, envelope.header.recipient_mailbox));
  TRY(statement->bind_blob(3, compact_form(envelope)));
  TRY(statement->bind_int64(4, clamp_to_int64(size)));
  TRY(statement->bind_blob(5, envelope.header.nonce));
  TRY(statement->bind_int64(6, received_at));
  TRY(statement->bind_int64(7, expires_at));
  // NULL is bound explicitly because SQLite keeps old bindings across a reset, and this statement
  // is reused.
  if (retry_hash != nullptr) {
    TRY(statement->bind_blob(8, *retry_hash));
  } else {
    TRY(statement->bind_null(8));
  }
  // Not wrapped in TRY, because a failure must first be sorted into duplicate or real error. The
  // code is read at once, as a later call on the connection would replace it.
  auto inserted = statement->run();
  if (inserted) return true;
  // Told by the extended code, so that no other constraint failure passes for a duplicate.
  int code = sqlite3_extended_errcode(db.handle());
  if (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE) return false;
  return base::fail(std::move(inserted).error());
}

sqlite::Result<void> credit_mailbox(sqlite::Connection& db, const MailboxAdmission& mailbox,
                                    uint64_t size, int64_t seen_at) {
  // MAX keeps last_seen_at from moving back when seen_at is older than the stored time.
  auto statement =
      TRY(db.cached("UPDATE OR FAIL mailboxes SET total_bytes = total_bytes + ?2,"
                    " envelope_count = envelope_count + 1, last_seen_at = MAX(last_seen_at, ?3)"
                    " WHERE rowid = ?1;"));
  TRY(statement->bind_int64(1, mailbox.rowid));
  TRY(statement->bind_int64(2, clamp_to_int64(size)));
  TRY(statement->bind_int64(3, seen_at));
  return statement->run();
}

sqlite::Result<void> raise_last_seen(sqlite::Connection& db, std::string_view mailbox,
                                     int64_t seen_at) {
  // The last_seen_at condition skips the write when the stored time is equal or newer. An unknown
  // mailbox also matches no row and still counts as success.
  auto statement = TRY(db.cached(
      "UPDATE OR FAIL mailboxes SET last_seen_at = ?2 WHERE id = ?1 AND last_seen_at < ?2;"));
  TRY(statement->bind_text(1, mailbox));
  TRY(statement->bind_int64(2, seen_at));
  return statement->run();
}

}  // namespace messenger_relay_store::detail
