/*
 * Keeps blobs in SQLite under the hash of their content, each with an expiry time. The puts share
 * put_object_with_ttl and differ in the lifetime they hand it; it validates, charges the sender's
 * rate window, checks the database cap and only then writes the row and byte counters as one unit.
 * A second put of the same bytes extends the stored row instead of adding one. get_blob_object
 * reads the bytes back as long as the row has not expired.
 */
#include <algorithm>
#include <limits>
#include <string>

#include "blake3/blake3.h"
#include "db.h"
#include "messenger_relay_protocol/size_bucket.h"
#include "messenger_relay_store/conventions.h"
#include "messenger_relay_store/relay_store.h"
#include "object_limits.h"
#include "write_unit.h"

namespace messenger_relay_store {

using detail::internal;

namespace {

// SQLite's value of PRAGMA synchronous for FULL.
constexpr int64_t kSynchronousFull = 2;

}  // namespace

// The checks run from cheapest to costliest: sizes before the hash, and the hash before any charge
// to the sender. A malformed or oversized upload therefore spends nothing from the rate window.
RelayResult<StoredObject> RelayStore::put_object_with_ttl(std::string_view blob_id,
                                                          base::ByteView bytes,
                                                          base::ByteView sender, int64_t now,
                                                          uint64_t life_secs) {
  if (sender.empty()) return base::fail(RelayError::Malformed);
  if (bytes.empty() || bytes.size() > limits_.max_attachment_bytes) {
    // An empty upload is counted and answered in the same way as one above the limit.
    TRY(bump("rejected_quota", 1));
    return base::fail(RelayError::TooLarge);
  }
  // The id must be the lower-case hex of the BLAKE3 hash; the same digits in upper case do not
  // match. Since the id fixes the content, the update path below never needs to compare or rewrite
  // the bytes.
  if (blob_id != hex_lower(blake3::hash(bytes))) return base::fail(RelayError::Malformed);
  // Charged also when the blob turns out to be stored already.
  bool allowed = TRY(rate_check("blob:" + hex_lower(sender), now, detail::rate_window(limits_),
                                limits_.max_upload_bytes_per_sender_window, bytes.size()));
  if (!allowed) return base::fail(RelayError::RateLimited);
  // A need of 0 asks only that the database is still below its cap, not that this blob fits under
  // it. The rate charge came first, so an upload refused here has already spent its bytes.
  TRY(check_db_cap_for(0));

  // The lifetime counts from the start of the minute: at now = 125 created is 120, and a life of
  // 86400, if not below the minimum, gives 86520.
  const int64_t created = floor_to_minute(now);
  const int64_t expires =
      detail::add_saturating(created, std::max<uint64_t>(life_secs, kMinObjectLifeSecs));
  const int64_t size = int64_t(bytes.size());
  // The row and the byte counters change together, so that the counters always match the rows.
  auto store = [&]() -> sqlite::Result<StoredObject> {
    auto tx = TRY(detail::WriteUnit::begin(db_));
    // The expiry is not looked at, so an expired row that is still in the table counts as existing
    // and is given a new lifetime.
    auto existing =
        TRY(detail::query_int64(db_, "SELECT 1 FROM blobs WHERE blob_id = ?1;", blob_id));
    bool is_new = !existing.has_value();
    if (is_new) {
      auto insert =
          TRY(db_.prepare("INSERT INTO blobs(blob_id, bytes, size_bytes, created_at, expires_at)"
                          " VALUES(?1, ?2, ?3, ?4, ?5);"));
      TRY(insert.bind_text(1, blob_id));
      TRY(insert.bind_blob(2, bytes));
      TRY(insert.bind_int64(3, size));
      TRY(insert.bind_int64(4, created));
      TRY(insert.bind_int64(5, expires));
      TRY(insert.run());
      TRY(add_to_counter("stored_bytes", size));
      TRY(add_to_counter("stored_blob_bytes", size));
    } else {
      // MAX keeps the later expiry: a row that lasts until 7200 stays at 7200 when a put asks for
      // 3720. The byte counters stay as they are, because no bytes were added.
      auto extend =
          TRY(db_.prepare("UPDATE blobs SET expires_at = MAX(expires_at, ?2) WHERE blob_id = ?1;"));
      TRY(extend.bind_text(1, blob_id));
      TRY(extend.bind_int64(2, expires));
      TRY(extend.run());
    }
    // Read back rather than taken from the locals, since an existing row keeps its own creation
    // time and perhaps a later expiry.
    auto read = TRY(
        db_.prepare("SELECT size_bytes, created_at, expires_at FROM blobs WHERE blob_id = ?1;"));
    TRY(read.bind_text(1, blob_id));
    // Code 0 matches no special case in failure_kind, so the caller sees Internal.
    if (!TRY(read.step())) return base::fail(sqlite::Error{0, "stored blob vanished"});
    StoredObject out;
    // A negative size is raised to 0 first; cast directly, -1 would become the largest uint64_t.
    out.size_bytes = uint64_t(std::max<int64_t>(read.column_int64(0), 0));
    out.created_at = read.column_int64(1);
    out.expires_at = read.column_int64(2);
    out.size_bucket = messenger_relay_protocol::size_bucket(out.size_bytes);
    out.newly_stored = is_new;
    TRY(tx.commit());
    return out;
  };
  return internal(store());
}

RelayResult<uint32_t> RelayStore::put_blob_object(std::string_view blob_id, base::ByteView bytes,
                                                  base::ByteView sender, int64_t now) {
  auto stored = TRY(put_object_with_ttl(blob_id, bytes, sender, now, limits_.attachment_ttl_secs));
  return stored.size_bucket;
}

RelayResult<uint32_t> RelayStore::put_registration_bundle(std::string_view blob_id,
                                                          base::ByteView bytes,
                                                          base::ByteView sender, int64_t now) {
  auto stored =
      TRY(put_object_with_ttl(blob_id, bytes, sender, now, limits_.registration_bundle_ttl_secs));
  return stored.size_bucket;
}

// Requires a connection that runs with synchronous FULL, and checks this before anything is
// charged or written.
RelayResult<StoredObject> RelayStore::put_blob_object_durable(std::string_view blob_id,
                                                              base::ByteView bytes,
                                                              base::ByteView sender, int64_t now) {
  // A receipt is signed from this answer, so the write must reach the disk first.
  auto synchronous = TRY(internal(detail::query_int64(db_, "PRAGMA synchronous;")));
  if (synchronous != kSynchronousFull) return base::fail(RelayError::Internal);
  auto stored = TRY(put_object_with_ttl(blob_id, bytes, sender, now, limits_.attachment_ttl_secs));
  // The commit is already durable under FULL; the checkpoint only moves it into the main file.
  force_to_disk();
  return stored;
}

// Absent and expired blobs both give an empty optional. The bound is strict: a blob that expires
// at 3720 is found at 3719 and no longer at 3720.
RelayResult<std::optional<base::Bytes>> RelayStore::get_blob_object(std::string_view blob_id,
                                                                    int64_t now) {
  auto read = [&]() -> sqlite::Result<std::optional<base::Bytes>> {
    auto snapshot = TRY(detail::ReadUnit::begin(db_));
    std::optional<base::Bytes> found;
    {
      // The inner block destroys the statement before the commit, because SQLite holds its read
      // transaction open while a stepped statement is unfinished.
      auto statement =
          TRY(db_.prepare("SELECT bytes FROM blobs WHERE blob_id = ?1 AND expires_at > ?2;"));
      TRY(statement.bind_text(1, blob_id));
      TRY(statement.bind_int64(2, now));
      if (TRY(statement.step())) found = statement.column_blob(0);
    }
    TRY(snapshot.commit());
    return found;
  };
  return internal(read());
}

}  // namespace messenger_relay_store
