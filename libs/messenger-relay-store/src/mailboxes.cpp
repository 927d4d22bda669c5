/*
 * Manages mailboxes over their life: registration, owner checks, acknowledgement of envelopes,
 * token settings and wiping. Owner calls on an existing mailbox compare a BLAKE3 digest of the
 * presented token with the stored one before they change anything. Acknowledging or wiping changes
 * envelope rows, the mailbox's own counts and the relay-wide counters in one transaction, because
 * quotas read the counts and not the rows. An acknowledgement also leaves a tombstone, which
 * acked_within_tombstone looks up later under the same derived key.
 */
#include "messenger_relay_store/mailboxes.h"

#include <algorithm>
#include <limits>

#include "blake3/blake3.h"
#include "db.h"
#include "json/codec.h"
#include "mail_db.h"
#include "messenger_relay_store/conventions.h"
#include "messenger_relay_store/relay_store.h"
#include "object_totals.h"
#include "write_unit.h"

namespace messenger_relay_store {

using detail::internal;

namespace {

// Hashes the length as eight little-endian bytes before the text, so that neighbouring fields
// cannot run together: "ab" then "c" gives other input than "a" then "bc". A length of 258 is fed
// as 02 01 and six zero bytes.
void feed_with_le_length(blake3::Hasher& hasher, std::string_view text) {
  uint8_t length[8];
  uint64_t n = text.size();
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(n >> (8 * i));
  hasher.update(base::ByteView(length, 8));
  hasher.update(base::as_bytes(text));
}

// The stored owner digest of the mailbox, or nothing when there is no such mailbox.
sqlite::Result<std::optional<base::Bytes>> owner_hash_of(sqlite::Connection& db,
                                                         std::string_view mailbox) {
  auto statement = TRY(db.cached("SELECT owner_token_hash FROM mailboxes WHERE id = ?1;"));
  TRY(statement->bind_text(1, mailbox));
  if (!TRY(statement->step())) return std::optional<base::Bytes>();
  return std::optional<base::Bytes>(statement->column_blob(0));
}

// The sizes are compared first because the stored blob may have another length; the bytes are then
// compared in time that does not depend on where they differ.
bool digest_matches(base::ByteView stored, const blake3::Digest& presented) {
  return stored.size() == presented.size() && base::constant_time_equal(stored, presented);
}

// Runs one update statement with the mailbox id bound to ?1 and `bind` filling the rest.
template <class Bind>
sqlite::Result<void> update_mailbox(sqlite::Connection& db, std::string_view sql,
                                    std::string_view mailbox, Bind bind) {
  // An id that matches no row still gives success, so callers run authorize_owner first to report
  // a missing mailbox.
  auto statement = TRY(db.cached(sql));
  TRY(statement->bind_text(1, mailbox));
  TRY(bind(*statement));
  return statement->run();
}

}  // namespace

// Rounds the requested page size up to one of a few steps and caps it at 100: 7 becomes 10, 11
// becomes 50, and both 51 and 5000 become 100. A page may thus hold more than was asked for,
// except that 0 stays 0.
uint32_t poll_page_limit(uint64_t max) {
  if (max == 0) return 0;
  if (max <= 10) return 10;
  if (max <= 50) return 50;
  return 100;
}

// The tombstone table is searched by this one value, so the mailbox id is hashed in with the
// envelope id; the same envelope id in two mailboxes gives two keys. ack and
// acked_within_tombstone must derive it alike, and changing the prefix or field order would make
// stored tombstones unfindable.
std::string ack_tombstone_key(std::string_view mailbox_id, std::string_view envelope_id) {
  blake3::Hasher hasher;
  hasher.update(base::as_bytes(std::string_view("tavrin-relay/ack-tombstone/v1")));
  feed_with_le_length(hasher, mailbox_id);
  feed_with_le_length(hasher, envelope_id);
  return hex_lower(hasher.finalize());
}

RelayResult<void> RelayStore::authorize_owner(std::string_view mailbox,
                                              base::ByteView owner_token) {
  // An empty token is refused before the database is read, so Malformed comes ahead of NotFound
  // and Unauthorized.
  if (owner_token.empty()) return base::fail(RelayError::Malformed);
  auto stored = TRY(internal(owner_hash_of(db_, mailbox)));
  if (!stored) return base::fail(RelayError::NotFound);
  if (!digest_matches(*stored, blake3::hash(owner_token))) {
    return base::fail(RelayError::Unauthorized);
  }
  return base::ok();
}

RelayResult<void> RelayStore::register_mailbox(std::string_view mailbox, base::ByteView owner_token,
                                               int64_t now) {
  if (owner_token.empty()) return base::fail(RelayError::Malformed);
  int64_t at = floor_to_minute(now);
  auto digest = blake3::hash(owner_token);
  auto stored = TRY(internal(owner_hash_of(db_, mailbox)));
  if (stored) {
    // The holder of the owner token may register again; nobody else takes the mailbox over.
    if (!digest_matches(*stored, digest)) return base::fail(RelayError::Unauthorized);
    // Registering again changes nothing but last_seen_at; the mode, counts and token settings
    // stay.
    return internal(detail::raise_last_seen(db_, mailbox, at));
  }
  // The cap reads the kept count; the row and the count commit together.
  auto insert = [&]() -> sqlite::Result<bool> {
    auto unit = TRY(detail::WriteUnit::begin(*this, db_, sqlite::TransactionKind::Deferred));
    if (limits_.max_mailboxes != 0) {
      auto count = TRY(detail::query_int64(
          db_, "SELECT value FROM relay_accounting WHERE key = ?1;", detail::kRegisteredMailboxes));
      // A missing or negative count is taken as 0. With a cap of 5, a count of 4 lets the fifth
      // mailbox in and 5 refuses the next. Nothing has been written when false is returned, so
      // leaving the unit uncommitted loses nothing.
      if (uint64_t(std::max<int64_t>(count.value_or(0), 0)) >= limits_.max_mailboxes) {
        return false;
      }
    }
    // One time, ?4, fills both created_at and last_seen_at. Columns not named here, such as
    // envelope_count and require_token, take their schema defaults.
    auto statement = TRY(db_.cached(
        "INSERT INTO mailboxes(id, owner_token_hash, mode, total_bytes, created_at, last_seen_at)"
        " VALUES(?1, ?2, ?3, 0, ?4, ?4);"));
    TRY(statement->bind_text(1, mailbox));
    TRY(statement->bind_blob(2, digest));
    TRY(statement->bind_text(3, wire_json::enum_name(mode_)));
    TRY(statement->bind_int64(4, at));
    TRY(statement->run());
    TRY(add_to_counter(detail::kRegisteredMailboxes, 1));
    TRY(unit.commit());
    return true;
  };
  // False means only that the cap was reached; database errors leave through TRY. The rejection is
  // counted after the unit has ended, so it is not dropped along with it.
  if (!TRY(internal(insert()))) {
    TRY(bump("rejected_quota", 1));
    return base::fail(RelayError::QuotaExceeded);
  }
  return base::ok();
}

// Best effort: a failed update is ignored, and the caller is not told.
void RelayStore::touch_mailbox(std::string_view mailbox, int64_t now) {
  (void)detail::raise_last_seen(db_, mailbox, floor_to_minute(now));
}

RelayResult<bool> RelayStore::acked_within_tombstone(const Envelope& envelope, int64_t now) {
  // The window is the message life plus the same 60-second margin that cleanup_expired adds before
  // deleting tombstones. With a life of 600 and now at 10000, the window is 660 and the cutoff
  // 9340. The window is at most the largest signed value, so negating it cannot overflow.
  int64_t window = detail::saturating_add(detail::clamp_to_int64(limits_.message_ttl_secs), 60);
  int64_t cutoff = detail::saturating_add(now, -window);
  auto read = [&]() -> sqlite::Result<bool> {
    auto statement =
        TRY(db_.cached("SELECT 1 FROM envelope_acks WHERE envelope_id = ?1 AND acked_at > ?2;"));
    TRY(statement->bind_text(
        1, ack_tombstone_key(envelope.header.recipient_mailbox, envelope.header.envelope_id)));
    TRY(statement->bind_int64(2, cutoff));
    // A row found means the envelope was acknowledged. The strict > in the query matches the
    // sweep, which deletes tombstones at or below its cutoff.
    return statement->step();
  };
  return internal(read());
}

// Removes the listed envelopes and returns how many were really held. Any database error abandons
// the whole batch, so no envelope goes without its tombstone and its debit.
RelayResult<uint32_t> RelayStore::ack(std::string_view mailbox, base::ByteView owner_token,
                                      const std::vector<std::string>& envelope_ids, int64_t now) {
  TRY(authorize_owner(mailbox, owner_token));
  int64_t acked_at = floor_to_minute(now);
  auto run = [&]() -> sqlite::Result<uint32_t> {
    auto tx = TRY(detail::WriteUnit::begin(*this, db_, sqlite::TransactionKind::Deferred));
    auto find = TRY(
        db_.cached("SELECT size_bytes FROM envelopes WHERE envelope_id = ?1 AND mailbox_id = ?2;"));
    auto remove =
        TRY(db_.cached("DELETE FROM envelopes WHERE envelope_id = ?1 AND mailbox_id = ?2;"));
    // REPLACE renews acked_at when a tombstone for the same key already exists, which restarts its
    // window.
    auto tombstone = TRY(
        db_.cached("INSERT OR REPLACE INTO envelope_acks(envelope_id, acked_at) VALUES(?1, ?2);"));
    auto debit =
        TRY(db_.cached("UPDATE OR FAIL mailboxes SET total_bytes = MAX(0, total_bytes - ?2),"
                       " envelope_count = MAX(0, envelope_count - 1) WHERE id = ?1;"));
    uint32_t count = 0;
    int64_t freed = 0;
    for (const auto& id : envelope_ids) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so each of
      // the four is reset before its next use.
      find->reset();
      TRY(find->bind_text(1, id));
      TRY(find->bind_text(2, mailbox));
      // Unknown ids and ids held by another mailbox are skipped without an error. A repeated id
      // counts once, as its row is already gone: "a", "a" with one such row gives 1.
      if (!TRY(find->step())) continue;
      // Read before the delete, since the size is needed for both the mailbox's debit and the
      // relay's total.
      int64_t size = find->column_int64(0);
      remove->reset();
      TRY(remove->bind_text(1, id));
      TRY(remove->bind_text(2, mailbox));
      TRY(remove->run());
      tombstone->reset();
      TRY(tombstone->bind_text(1, ack_tombstone_key(mailbox, id)));
      TRY(tombstone->bind_int64(2, acked_at));
      TRY(tombstone->run());
      debit->reset();
      TRY(debit->bind_text(1, mailbox));
      TRY(debit->bind_int64(2, size));
      TRY(debit->run());
      freed += size;
      if (count < std::numeric_limits<uint32_t>::max()) ++count;
    }
    // Acknowledging envelopes of 100 and 250 bytes changes stored_bytes by -350,
    // delivered_envelopes by 2 and the held count by -2.
    if (count > 0) {
      TRY(add_to_counters_at_commit({{"stored_bytes", -freed},
                                     {"delivered_envelopes", int64_t(count)},
                                     {detail::kHeldEnvelopes, -int64_t(count)}}));
    }
    TRY(tx.commit());
    return count;
  };
  uint32_t acked = TRY(internal(run()));
  // Reported only after the commit, so a rolled-back batch never changes this figure.
  envelope_rows_changed(-int64_t(acked));
  return acked;
}

RelayResult<void> RelayStore::set_mailbox_read_token(std::string_view mailbox,
                                                     base::ByteView owner_token,
                                                     base::ByteView read_token, uint32_t days,
                                                     int64_t now) {
  TRY(authorize_owner(mailbox, owner_token));
  // An empty read token removes the setting: digest, epoch and day count are cleared together, so
  // no stale window outlives its token.
  if (read_token.empty()) {
    return internal(update_mailbox(
        db_,
        "UPDATE mailboxes SET read_token_hash = NULL,"
        " read_token_epoch = NULL, read_token_epochs = NULL WHERE id = ?1;",
        mailbox, [](sqlite::Statement&) -> sqlite::Result<void> { return base::ok(); }));
  }
  auto digest = blake3::hash(read_token);
  return internal(update_mailbox(
      db_,
      "UPDATE mailboxes SET read_token_hash = ?2, read_token_epoch = ?3, read_token_epochs = ?4"
      " WHERE id = ?1;",
      mailbox, [&](sqlite::Statement& statement) -> sqlite::Result<void> {
        TRY(statement.bind_blob(2, digest));
        // Zero days stores NULL in both epoch columns, so the token is kept with no day range.
        if (days == 0) {
          TRY(statement.bind_null(3));
          return statement.bind_null(4);
        }
        // The start is stored as a whole day number: 172805 seconds gives day 2. Negative times
        // become day 0.
        TRY(statement.bind_int64(3, now < 0 ? 0 : now / 86400));
        return statement.bind_int64(4, days);
      }));
}

RelayResult<void> RelayStore::set_mailbox_require_token(std::string_view mailbox,
                                                        base::ByteView owner_token, bool require) {
  TRY(authorize_owner(mailbox, owner_token));
  // Stored as 1 or 0; mailbox_admission_of reads any nonzero value as true.
  return internal(update_mailbox(
      db_, "UPDATE mailboxes SET require_token = ?2 WHERE id = ?1;", mailbox,
      [&](sqlite::Statement& statement) { return statement.bind_int64(2, require ? 1 : 0); }));
}

// Empties the mailbox but keeps its row, so the owner token, the other token settings and the
// registered count remain. Tombstones are not touched either, so envelopes acknowledged earlier
// are still recognised.
RelayResult<WipeReceipt> RelayStore::wipe_mailbox(std::string_view mailbox,
                                                  base::ByteView owner_token) {
  TRY(authorize_owner(mailbox, owner_token));
  auto run = [&]() -> sqlite::Result<WipeReceipt> {
    // One transaction, so that the rows, total_bytes and stored_bytes move together.
    auto tx = TRY(detail::WriteUnit::begin(db_, sqlite::TransactionKind::Deferred));
    // Counted before the deletes, because the counters and the receipt need the old figures.
    // COALESCE is there because SUM over no rows gives NULL; the aggregate itself always yields
    // one row.
    auto held = TRY(db_.cached(
        "SELECT COUNT(*), COALESCE(SUM(size_bytes), 0) FROM envelopes WHERE mailbox_id = ?1;"));
    TRY(held->bind_text(1, mailbox));
    TRY(held->step());
    int64_t envelopes = held->column_int64(0);
    int64_t bytes = held->column_int64(1);
    // Built once and reused. The second column adds prekey and bundle bytes together, since both
    // are kept in the one prekey byte counter.
    static const std::string kPrekeysOf =
        "SELECT (SELECT COUNT(*) FROM one_time_prekeys WHERE mailbox_id = ?1),"
        " (SELECT COALESCE(SUM(" +
        std::string(detail::kPrekeyRowBytes) +
        "), 0) FROM one_time_prekeys WHERE mailbox_id = ?1) + (SELECT COALESCE(SUM(" +
        std::string(detail::kBundleRowBytes) + "), 0) FROM prekey_bundles WHERE mailbox_id = ?1);";
    auto pool = TRY(db_.cached(kPrekeysOf));
    TRY(pool->bind_text(1, mailbox));
    TRY(pool->step());
    int64_t prekeys = pool->column_int64(0);
    int64_t prekey_bytes = pool->column_int64(1);
    // Ends the read of the prekey tables before rows are deleted from them.
    pool->reset();
    for (std::string_view sql : {"DELETE FROM envelopes WHERE mailbox_id = ?1;",
                                 "DELETE FROM one_time_prekeys WHERE mailbox_id = ?1;",
                                 "DELETE FROM prekey_bundles WHERE mailbox_id = ?1;",
                                 "UPDATE mailboxes SET total_bytes = 0, envelope_count = 0"
                                 " WHERE id = ?1;"}) {
      auto statement = TRY(db_.cached(sql));
      TRY(statement->bind_text(1, mailbox));
      TRY(statement->run());
    }
    if (envelopes > 0) {
      TRY(add_to_counters({{"stored_bytes", -bytes}, {detail::kHeldEnvelopes, -envelopes}}));
    }
    // Tests bytes, not the number of prekeys, so that a mailbox holding just a bundle still gives
    // its bytes back; the held count then changes by 0.
    if (prekey_bytes > 0) {
      TRY(add_to_counters(
          {{detail::kPrekeyBytes, -prekey_bytes}, {detail::kHeldPrekeys, -prekeys}}));
    }
    TRY(tx.commit());
    // The receipt's fields are 32 bits wide, so larger counts are held at the maximum instead of
    // wrapping.
    auto as_u32 = [](int64_t n) {
      return uint32_t(std::clamp<int64_t>(n, 0, std::numeric_limits<uint32_t>::max()));
    };
    envelope_rows_changed(-envelopes);
    WipeReceipt receipt;
    receipt.envelopes_removed = as_u32(envelopes);
    receipt.prekeys_removed = as_u32(prekeys);
    return receipt;
  };
  return internal(run());
}

}  // namespace messenger_relay_store
