#include <algorithm>
#include <limits>
#include <string>

#include "db.h"
#include "messenger_relay_store/conventions.h"
#include "messenger_relay_store/relay_store.h"
#include "object_limits.h"
#include "object_totals.h"
#include "write_unit.h"

namespace messenger_relay_store {

using detail::internal;
using messenger_relay_protocol::PrekeyBundleRecord;
using messenger_relay_protocol::PrekeyFetchResult;

namespace {

constexpr size_t kMaxPublishedPrekeys = 200;
constexpr size_t kMaxSignedPrekeyBytes = 4096;
constexpr size_t kMaxSignatureBytes = 512;
constexpr size_t kMaxOneTimePrekeyBytes = 256;
// Most one-time prekeys of the published generation or newer that a mailbox may hold.
constexpr int64_t kMaxPoolPrekeys = 1000;
// Bytes counted per row, on top of its data, in the prekey byte cap.
constexpr int64_t kRowOverheadBytes = 64;
// Bytes added to the database-size estimate of a publication.
constexpr uint64_t kPublicationOverheadBytes = 128;

// What a publication at generation ?2 replaces of mailbox ?1: the bytes of its pool below that
// generation and of its bundle, as the prekey byte cap counts them, and the number of those
// one-time prekeys.
const std::string kReplacedPrekeys =
    "SELECT (SELECT COALESCE(SUM(" + std::string(detail::kPrekeyRowBytes) +
    "), 0) FROM one_time_prekeys WHERE mailbox_id = ?1 AND generation < ?2) + (SELECT "
    "COALESCE(SUM(" +
    std::string(detail::kBundleRowBytes) +
    "), 0) FROM prekey_bundles WHERE mailbox_id = ?1), (SELECT COUNT(*) FROM one_time_prekeys"
    " WHERE mailbox_id = ?1 AND generation < ?2);";

// The newest generation of the mailbox's pool; ?1 is the mailbox.
constexpr std::string_view kNewestGeneration =
    "(SELECT MAX(generation) FROM one_time_prekeys WHERE mailbox_id = ?1)";

RelayResult<void> check_sizes(const PrekeyBundleRecord& record) {
  if (record.one_time_prekeys.size() > kMaxPublishedPrekeys ||
      record.signed_prekey_blob.size() > kMaxSignedPrekeyBytes ||
      record.signed_prekey_sig.size() > kMaxSignatureBytes) {
    return base::fail(RelayError::TooLarge);
  }
  for (const auto& prekey : record.one_time_prekeys) {
    if (prekey.size() > kMaxOneTimePrekeyBytes) return base::fail(RelayError::TooLarge);
  }
  return base::ok();
}

// What the publication adds to the database, as the size cap estimates it.
uint64_t size_estimate(const PrekeyBundleRecord& record) {
  const uint64_t mailbox = record.mailbox.size();
  uint64_t estimate = record.signed_prekey_blob.size() + record.signed_prekey_sig.size() +
                      2 * mailbox + kPublicationOverheadBytes;
  for (const auto& prekey : record.one_time_prekeys)
    estimate += mailbox + kRowOverheadBytes + prekey.size();
  return estimate;
}

struct Replaced {
  int64_t bytes = 0;
  int64_t prekeys = 0;
};

sqlite::Result<Replaced> replaced_by(sqlite::Connection& db, const PrekeyBundleRecord& record) {
  auto statement = TRY(db.cached(kReplacedPrekeys));
  TRY(statement->bind_text(1, record.mailbox));
  TRY(statement->bind_int64(2, int64_t(record.generation)));
  if (!TRY(statement->step())) return Replaced{};
  return Replaced{statement->column_int64(0), statement->column_int64(1)};
}

// The bytes the publication's rows count in the prekey byte cap: its bundle and its one-time
// prekeys.
int64_t published_bytes(const PrekeyBundleRecord& record) {
  const int64_t mailbox = int64_t(record.mailbox.size());
  int64_t added = mailbox + kRowOverheadBytes + int64_t(record.signed_prekey_blob.size()) +
                  int64_t(record.signed_prekey_sig.size());
  for (const auto& prekey : record.one_time_prekeys) {
    added += mailbox + kRowOverheadBytes + int64_t(prekey.size());
  }
  return added;
}

sqlite::Result<void> store_publication(sqlite::Connection& db, const PrekeyBundleRecord& record,
                                       int64_t at) {
  const int64_t generation = int64_t(record.generation);
  {
    auto floor =
        TRY(db.prepare("UPDATE mailboxes SET prekey_generation_floor = ?2 WHERE id = ?1;"));
    TRY(floor.bind_text(1, record.mailbox));
    TRY(floor.bind_int64(2, generation));
    TRY(floor.run());
  }
  {
    auto bundle = TRY(db.prepare(
        "INSERT OR REPLACE INTO prekey_bundles(mailbox_id, bundle_version, signed_prekey_blob,"
        " signed_prekey_sig, updated_at, generation, valid_until_height)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7);"));
    TRY(bundle.bind_text(1, record.mailbox));
    TRY(bundle.bind_int64(2, record.bundle_version));
    TRY(bundle.bind_blob(3, record.signed_prekey_blob));
    TRY(bundle.bind_blob(4, record.signed_prekey_sig));
    TRY(bundle.bind_int64(5, at));
    TRY(bundle.bind_int64(6, generation));
    // Heights of 2^63 and above are kept as negative integers and read back as 0.
    TRY(bundle.bind_int64(7, int64_t(record.valid_until_height)));
    TRY(bundle.run());
  }
  {
    auto older =
        TRY(db.prepare("DELETE FROM one_time_prekeys WHERE mailbox_id = ?1 AND generation < ?2;"));
    TRY(older.bind_text(1, record.mailbox));
    TRY(older.bind_int64(2, generation));
    TRY(older.run());
  }
  auto insert =
      TRY(db.prepare("INSERT INTO one_time_prekeys(mailbox_id, prekey_blob, created_at, generation)"
                     " VALUES(?1, ?2, ?3, ?4);"));
  TRY(insert.bind_text(1, record.mailbox));
  TRY(insert.bind_int64(3, at));
  TRY(insert.bind_int64(4, generation));
  for (const auto& prekey : record.one_time_prekeys) {
    insert.reset();
    TRY(insert.bind_blob(2, prekey));
    TRY(insert.run());
  }
  return base::ok();
}

struct Popped {
  std::optional<base::Bytes> prekey;
  int64_t bytes = 0;  // what the handed-out row counted in the prekey byte cap
  int64_t remaining = 0;
};

// Takes the earliest key of the newest generation, and counts what is left of that generation.
sqlite::Result<Popped> pop_prekey(sqlite::Connection& db, std::string_view mailbox) {
  Popped out;
  static const std::string kPick =
      "SELECT id, prekey_blob, " + std::string(detail::kPrekeyRowBytes) +
      " FROM one_time_prekeys WHERE mailbox_id = ?1 AND generation = " +
      std::string(kNewestGeneration) + " ORDER BY id LIMIT 1;";
  static const std::string kCount =
      "SELECT COUNT(*) FROM one_time_prekeys WHERE mailbox_id = ?1 AND generation = " +
      std::string(kNewestGeneration) + ";";
  auto pick = TRY(db.cached(kPick));
  TRY(pick->bind_text(1, mailbox));
  if (TRY(pick->step())) {
    int64_t id = pick->column_int64(0);
    out.prekey = pick->column_blob(1);
    out.bytes = pick->column_int64(2);
    pick->reset();
    auto remove = TRY(db.cached("DELETE FROM one_time_prekeys WHERE id = ?1;"));
    TRY(remove->bind_int64(1, id));
    TRY(remove->run());
  }
  auto count = TRY(db.cached(kCount));
  TRY(count->bind_text(1, mailbox));
  out.remaining = TRY(count->step()) ? count->column_int64(0) : 0;
  count->reset();
  return out;
}

}  // namespace

RelayResult<void> RelayStore::publish_prekeys(const PrekeyBundleRecord& record,
                                              base::ByteView owner_token, int64_t now) {
  if (owner_token.empty()) return base::fail(RelayError::Malformed);
  TRY(check_sizes(record));
  TRY(check_db_cap_for(size_estimate(record)));
  // The cap reads the kept total of every prekey row in the store, E, then E + N − R.
  const Replaced replaced = TRY(internal(replaced_by(db_, record)));
  const int64_t added = published_bytes(record);
  auto stored = TRY(internal(detail::query_int64(
      db_, "SELECT value FROM relay_accounting WHERE key = ?1;", detail::kPrekeyBytes)));
  if (stored.value_or(0) + added - replaced.bytes > detail::object_byte_cap(limits_)) {
    TRY(bump("rejected_quota", 1));
    return base::fail(RelayError::QuotaExceeded);
  }

  // Every failure from here on rolls the whole publication back.
  auto tx = TRY(internal(detail::WriteUnit::begin(db_, sqlite::TransactionKind::Deferred)));
  auto owner = authorize_owner(record.mailbox, owner_token);
  if (!owner) {
    if (owner.error() != RelayError::NotFound) return base::fail(owner.error());
    TRY(register_mailbox(record.mailbox, owner_token, now));
  }
  touch_mailbox(record.mailbox, now);

  auto floor = TRY(internal(detail::query_int64(
      db_, "SELECT prekey_generation_floor FROM mailboxes WHERE id = ?1;", record.mailbox)));
  if (floor && *floor > int64_t(record.generation)) return base::fail(RelayError::Expired);

  auto pool_statement = [&]() -> sqlite::Result<int64_t> {
    auto statement = TRY(db_.prepare(
        "SELECT COUNT(*) FROM one_time_prekeys WHERE mailbox_id = ?1 AND generation >= ?2;"));
    TRY(statement.bind_text(1, record.mailbox));
    TRY(statement.bind_int64(2, int64_t(record.generation)));
    return TRY(statement.step()) ? statement.column_int64(0) : 0;
  };
  int64_t pool = TRY(internal(pool_statement()));
  if (pool + int64_t(record.one_time_prekeys.size()) > kMaxPoolPrekeys) {
    return base::fail(RelayError::QuotaExceeded);
  }

  TRY(internal(store_publication(db_, record, floor_to_minute(now))));
  TRY(internal(add_to_counters(
      {{detail::kPrekeyBytes, added - replaced.bytes},
       {detail::kHeldPrekeys, int64_t(record.one_time_prekeys.size()) - replaced.prekeys}})));
  return internal(tx.commit());
}

RelayResult<PrekeyFetchResult> RelayStore::fetch_prekeys(std::string_view mailbox,
                                                         std::string_view /*requester_id*/,
                                                         int64_t now) {
  // Spent before the lookup, so that probing unknown mailboxes costs as much as fetching.
  bool allowed = TRY(rate_check("prekey_fetch:" + std::string(mailbox), now,
                                detail::rate_window(limits_), limits_.prekey_fetch_rate_limit, 1));
  if (!allowed) return base::fail(RelayError::RateLimited);

  auto read_bundle = [&]() -> sqlite::Result<std::optional<PrekeyFetchResult>> {
    auto statement = TRY(db_.prepare(
        "SELECT bundle_version, signed_prekey_blob, signed_prekey_sig, valid_until_height"
        " FROM prekey_bundles WHERE mailbox_id = ?1;"));
    TRY(statement.bind_text(1, mailbox));
    if (!TRY(statement.step())) return std::optional<PrekeyFetchResult>();
    PrekeyFetchResult out;
    out.bundle_version = uint16_t(statement.column_int64(0));
    out.signed_prekey_blob = statement.column_blob(1);
    out.signed_prekey_sig = statement.column_blob(2);
    out.valid_until_height = uint64_t(std::max<int64_t>(statement.column_int64(3), 0));
    return std::optional<PrekeyFetchResult>(std::move(out));
  };
  auto bundle = TRY(internal(read_bundle()));
  if (!bundle) return base::fail(RelayError::NotFound);

  // A key counts as handed out only when its removal is committed, with the totals.
  auto pop = [&]() -> sqlite::Result<Popped> {
    auto unit = TRY(detail::WriteUnit::begin(*this, db_));
    Popped popped = TRY(pop_prekey(db_, mailbox));
    if (popped.prekey) {
      TRY(add_to_counters({{detail::kPrekeyBytes, -popped.bytes}, {detail::kHeldPrekeys, -1}}));
    }
    TRY(unit.commit());
    return popped;
  };
  auto popped = TRY(internal(pop()));
  bundle->one_time_prekey_blob = std::move(popped.prekey);
  bundle->remaining_one_time =
      uint32_t(std::clamp<int64_t>(popped.remaining, 0, std::numeric_limits<uint32_t>::max()));
  bundle->low_watermark = bundle->remaining_one_time <= limits_.one_time_prekey_low_watermark;
  return std::move(*bundle);
}

}  // namespace messenger_relay_store
