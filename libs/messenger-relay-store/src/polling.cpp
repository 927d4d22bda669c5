#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <limits>

#include "base/log.h"
#include "blake3/blake3.h"
#include "db.h"
#include "json/codec.h"
#include "mail_db.h"
#include "messenger_relay_store/conventions.h"
#include "messenger_relay_store/relay_store.h"
#include "stored_envelope.h"
#include "write_unit.h"

namespace messenger_relay_store {

using detail::internal;

namespace {

constexpr int64_t kSecsPerDay = 86400;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

struct Credentials {
  base::Bytes owner_hash;
  std::optional<base::Bytes> read_hash;
  std::optional<int64_t> read_epoch;
  std::optional<int64_t> read_epochs;
  int64_t last_seen_at = 0;
  std::optional<int64_t> bundle_updated_at;  // none without a prekey bundle
};

sqlite::Result<std::optional<Credentials>> credentials_of(sqlite::Connection& db,
                                                          std::string_view mailbox) {
  auto statement =
      TRY(db.cached("SELECT owner_token_hash, read_token_hash, read_token_epoch, read_token_epochs,"
                    " last_seen_at, (SELECT updated_at FROM prekey_bundles WHERE mailbox_id = ?1)"
                    " FROM mailboxes WHERE id = ?1;"));
  TRY(statement->bind_text(1, mailbox));
  if (!TRY(statement->step())) return std::optional<Credentials>();
  Credentials out;
  out.owner_hash = statement->column_blob(0);
  if (!statement->column_is_null(1)) out.read_hash = statement->column_blob(1);
  if (!statement->column_is_null(2)) out.read_epoch = statement->column_int64(2);
  if (!statement->column_is_null(3)) out.read_epochs = statement->column_int64(3);
  out.last_seen_at = statement->column_int64(4);
  if (!statement->column_is_null(5)) out.bundle_updated_at = statement->column_int64(5);
  return std::optional<Credentials>(std::move(out));
}

bool equal_digest(base::ByteView stored, const blake3::Digest& presented) {
  return stored.size() == presented.size() && base::constant_time_equal(stored, presented);
}

// Whether a read token set on `epoch` for `epochs` days is still valid on the request's day.
bool read_token_current(const Credentials& c, int64_t now) {
  if (!c.read_epoch || !c.read_epochs || *c.read_epochs <= 0) return true;
  int64_t day = floor_div(now, kSecsPerDay);
  // day <= max(epoch, 0) + epochs - 1, in 128 bits so that no stored value can wrap it.
  __int128 last = __int128(std::max<int64_t>(*c.read_epoch, 0)) + *c.read_epochs - 1;
  return __int128(day) <= last;
}

// The row the cursor names in this mailbox: (received_at, rowid), or nothing.
sqlite::Result<std::optional<std::pair<int64_t, int64_t>>> cursor_row(sqlite::Connection& db,
                                                                      std::string_view mailbox,
                                                                      std::string_view cursor) {
  auto statement = TRY(db.cached(
      "SELECT received_at, rowid FROM envelopes WHERE envelope_id = ?1 AND mailbox_id = ?2;"));
  TRY(statement->bind_text(1, cursor));
  TRY(statement->bind_text(2, mailbox));
  if (!TRY(statement->step())) return std::optional<std::pair<int64_t, int64_t>>();
  return std::optional(std::pair(statement->column_int64(0), statement->column_int64(1)));
}

// Running totals of one poll answer; the first envelope is always taken.
class PollBudget {
 public:
  bool take(int64_t size_bytes, size_t json_length) {
    uint64_t bytes = bytes_;
    if (size_bytes > 0 && __builtin_add_overflow(bytes, uint64_t(size_bytes), &bytes)) {
      bytes = std::numeric_limits<uint64_t>::max();
    }
    uint64_t json = json_ + json_length + (taken_ > 0 ? 1 : 0);
    if (taken_ > 0 && (bytes > kPollByteBudget || json > kPollJsonBudget)) return false;
    bytes_ = bytes;
    json_ = json;
    ++taken_;
    return true;
  }

 private:
  uint64_t bytes_ = 0;
  uint64_t json_ = 2;  // the brackets of the array
  size_t taken_ = 0;
};

}  // namespace

RelayResult<std::vector<Envelope>> RelayStore::poll_after(std::string_view mailbox,
                                                          base::ByteView token, uint64_t max,
                                                          std::optional<std::string_view> cursor,
                                                          int64_t now) {
  auto page = TRY(poll_page_after(mailbox, token, max, cursor, now));
  auto envelopes = wire_json::from_json<std::vector<Envelope>>(std::string_view(page.json));
  if (!envelopes) return base::fail(RelayError::Internal);
  return std::move(envelopes).value();
}

RelayResult<RelayStore::PollPage> RelayStore::poll_page_after(
    std::string_view mailbox, base::ByteView token, uint64_t max,
    std::optional<std::string_view> cursor, int64_t now) {
  auto read = TRY(read_poll(mailbox, token, max, cursor, now));
  TRY(record_poll(mailbox, read.by_owner, now));
  return std::move(read.page);
}

RelayResult<void> RelayStore::record_poll(std::string_view mailbox, bool by_owner, int64_t now) {
  touch_mailbox(mailbox, now);
  if (!by_owner) return base::ok();
  // Only the owner's polls keep the bundle from being swept as stale.
  auto refresh = [&]() -> sqlite::Result<void> {
    auto statement =
        TRY(db_.cached("UPDATE OR FAIL prekey_bundles SET updated_at = ?2 WHERE mailbox_id = ?1"
                       " AND updated_at < ?2;"));
    TRY(statement->bind_text(1, mailbox));
    TRY(statement->bind_int64(2, floor_to_minute(now)));
    return statement->run();
  };
  return internal(refresh());
}

RelayResult<RelayStore::PollRead> RelayStore::read_poll(std::string_view mailbox,
                                                        base::ByteView token, uint64_t max,
                                                        std::optional<std::string_view> cursor,
                                                        int64_t now) {
  if (token.empty()) return base::fail(RelayError::Malformed);
  // One snapshot for the token check, the cursor and the page, whose end tells whether a page it
  // read failed the cipher's check (detail::ReadUnit).
  auto snapshot = TRY(internal(detail::ReadUnit::begin(db_)));
  auto credentials = TRY(internal(credentials_of(db_, mailbox)));
  if (!credentials) return base::fail(RelayError::NotFound);
  auto digest = blake3::hash(token);
  PollRead read;
  read.by_owner = equal_digest(credentials->owner_hash, digest);
  if (!read.by_owner) {
    if (!credentials->read_hash || !equal_digest(*credentials->read_hash, digest)) {
      return base::fail(RelayError::Unauthorized);
    }
    if (!read_token_current(*credentials, now)) return base::fail(RelayError::Expired);
  }
  // Both writes only ever raise their time, so a snapshot that already holds it needs none.
  int64_t minute = floor_to_minute(now);
  read.record_needed =
      credentials->last_seen_at < minute ||
      (read.by_owner && credentials->bundle_updated_at && *credentials->bundle_updated_at < minute);
  uint32_t limit = poll_page_limit(max);
  if (limit == 0) return read;

  std::optional<std::pair<int64_t, int64_t>> after;
  if (cursor) after = TRY(internal(cursor_row(db_, mailbox, *cursor)));

  bool unreadable = false;
  auto select = [&]() -> sqlite::Result<PollPage> {
    // The cursor condition follows the sort order exactly, so that no page repeats a row
    // even when a clock step stored a later row with an earlier time. Both selections walk the
    // index on (mailbox_id, received_at), whose entries end in the rowid, from the cursor on in
    // the answer's order: a page reads its own rows (and the expired ones among them), however
    // many the mailbox holds. An expiry of 0 or less is no time the relay writes: it is what a
    // row reads whose last page came back zeroed, and it is taken so as to be reported, not
    // skipped as expired.
    auto statement = TRY(db_.cached(
        after ? "SELECT size_bytes, envelope_id, mailbox_id, nonce, envelope, expires_at"
                " FROM envelopes WHERE mailbox_id = ?1 AND (expires_at > ?2 OR expires_at <= 0)"
                " AND (received_at, rowid) > (?4, ?5) ORDER BY received_at, rowid LIMIT ?3;"
              : "SELECT size_bytes, envelope_id, mailbox_id, nonce, envelope, expires_at"
                " FROM envelopes WHERE mailbox_id = ?1 AND (expires_at > ?2 OR expires_at <= 0)"
                " ORDER BY received_at, rowid LIMIT ?3;"));
    TRY(statement->bind_text(1, mailbox));
    TRY(statement->bind_int64(2, now));
    TRY(statement->bind_int64(3, limit));
    if (after) {
      TRY(statement->bind_int64(4, after->first));
      TRY(statement->bind_int64(5, after->second));
    }
    PollPage page;
    page.json = "[";
    PollBudget budget;
    while (TRY(statement->step())) {
      if (statement->column_int64(5) <= 0) {
        unreadable = true;
        return PollPage();
      }
      int64_t size_bytes = statement->column_int64(0);
      const base::Bytes nonce = statement->column_blob(3);
      const base::Bytes stored = statement->column_blob(4);
      const detail::EnvelopeColumns columns{statement->column_text_view(1),
                                            statement->column_text_view(2), nonce};
      // An older relay's kept text counts its own length, as it always did, and is read only
      // once it is known to be answered.
      auto kept = detail::kept_text(stored);
      std::optional<std::string> json;
      if (!kept) json = detail::wire_json_of(stored, columns);
      if (!kept && !json) {
        unreadable = true;
        return PollPage();
      }
      if (!budget.take(size_bytes, kept ? kept->size() : json->size())) break;
      if (kept) json = detail::wire_json_of(stored, columns);
      if (!json) {
        unreadable = true;
        return PollPage();
      }
      if (page.envelopes++ > 0) {
        page.json += ',';
      } else {
        // Sized after the first row, so that the answer is not copied again as it grows.
        page.json.reserve(std::min<uint64_t>((json->size() + 1) * limit + 2, kPollJsonBudget));
      }
      page.json += *json;
    }
    page.json += ']';
    return page;
  };
  read.page = TRY(internal(select()));
  TRY(internal(snapshot.commit()));
  // The relay stores only envelopes it has read; one that no longer reads is a damaged page.
  if (unreadable) {
    return base::fail(detail::report_failure(
        sqlite::Error{SQLITE_CORRUPT, "a stored envelope of a polled mailbox does not read"}));
  }
  return read;
}

}  // namespace messenger_relay_store
