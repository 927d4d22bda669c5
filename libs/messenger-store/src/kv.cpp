/*
 * Reads and writes the key-value table security_state, where a value counts only if it is stored
 * as a blob. Single reads build on read_blob and single writes on put_blob, while prefix calls
 * turn the prefix into a key range through key_range. The bounded writers put first and trim
 * second, taking rowid as age: put_blob replaces the row, so a key written again becomes the
 * newest.
 */
#include "messenger_store/kv.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>

#include "base/utf8.h"
#include "key_range.h"

namespace messenger_store {

namespace {

// SQLite caps the parameters of one statement, so get_blobs splits a long list: 1200 keys are read
// as 500, 500 and 200.
constexpr size_t kKeysPerStatement = 500;
// A marker says what it has to say by its key being there; the one byte only gives the row a blob
// that read_blob will find.
constexpr uint8_t kMarker[] = {'1'};

// The keys of "key LIKE 'skip:%'" with their age, as one range of the primary key per letter
// case of "skip": one range each keeps the trimming an index search, where a LIKE or an OR of
// sixteen ranges makes SQLite scan the whole table.
const std::string& skip_markers_by_age() {
  // Built once, on the first call, and shared afterwards; the text holds no caller input.
  static const std::string select = [] {
    std::string out;
    // Each bit of the mask raises one letter, so 0 to 15 covers every spelling: mask 5 has bits 0
    // and 2 set and gives "SkIp".
    for (int mask = 0; mask < 16; ++mask) {
      std::string word = "skip";
      for (int i = 0; i < 4; ++i) {
        if (mask & (1 << i)) word[i] = char(word[i] - 'a' + 'A');
      }
      if (!out.empty()) out += " UNION ALL ";
      // ';' is the byte after ':', so the range from "skip:" up to but not including "skip;" holds
      // exactly the keys that begin with "skip:". The sixteen ranges do not overlap, so UNION ALL
      // repeats no key.
      out += "SELECT key, rowid AS age FROM security_state WHERE key >= '" + word +
             ":' AND key < '" + word + ";'";
    }
    return out;
  }();
  return select;
}

}  // namespace

// An empty optional means no row or a value that is not a blob; a failed read is an error instead.
// A stored blob of no bytes is still a value.
Result<std::optional<base::Bytes>> read_blob(EncryptedDb& db, std::string_view key) {
  // Read for every setting, key and cache entry a send or a poll consults: kept prepared.
  auto statement = TRY(db.connection().cached("SELECT value FROM security_state WHERE key = ?1"));
  TRY(statement->bind_text(1, key));
  if (!TRY(statement->step()) || statement->column_type(0) != sqlite::ColumnType::Blob) {
    return std::optional<base::Bytes>();
  }
  return std::optional<base::Bytes>(statement->column_blob(0));
}

// Drops the difference between a failed read and a missing key; use read_blob where it matters.
std::optional<base::Bytes> get_blob(EncryptedDb& db, std::string_view key) {
  auto value = read_blob(db, key);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

// Empty for a missing key, a failed read, an empty value and bytes that are not UTF-8 alike.
std::string get_text(EncryptedDb& db, std::string_view key) {
  auto value = get_blob(db, key);
  return value ? utf8_text(*value) : std::string();
}

// All or nothing: one invalid sequence empties the whole result, and no part is repaired or cut
// out.
std::string utf8_text(base::ByteView value) {
  std::string_view text = base::as_text(value);
  return base::valid_utf8(text) ? std::string(text) : std::string();
}

// Gives the answer of get_text from a map already fetched, such as that of get_blobs, without a
// query for each key.
std::string text_in(const std::map<std::string, base::Bytes>& values, const std::string& key) {
  auto found = values.find(key);
  return found == values.end() ? std::string() : utf8_text(found->second);
}

Result<void> put_blob(EncryptedDb& db, std::string_view key, base::ByteView value) {
  // Prepared each time: a cancelled job's write is refused as it is prepared
  // (EncryptedDb::cancel_operations_when).
  auto statement = TRY(
      db.connection().prepare("INSERT OR REPLACE INTO security_state(key, value) VALUES (?1, ?2)"));
  TRY(statement.bind_text(1, key));
  TRY(statement.bind_blob(2, value));
  TRY(statement.run());
  return base::ok();
}

Result<void> delete_blob(EncryptedDb& db, std::string_view key) {
  auto statement = TRY(db.connection().prepare("DELETE FROM security_state WHERE key = ?1"));
  TRY(statement.bind_text(1, key));
  TRY(statement.run());
  return base::ok();
}

// Keys that are missing or hold no blob are left out of the map, so look each one up before use. A
// key listed twice gives one entry, and no keys run no query.
Result<std::map<std::string, base::Bytes>> get_blobs(EncryptedDb& db,
                                                     std::span<const std::string> keys) {
  std::map<std::string, base::Bytes> found;
  for (size_t start = 0; start < keys.size(); start += kKeysPerStatement) {
    auto chunk = keys.subspan(start, std::min(kKeysPerStatement, keys.size() - start));
    std::string sql = "SELECT key, value FROM security_state WHERE key IN (";
    // Three keys give "?,?,?", which SQLite numbers 1 to 3 from the left; the loop below binds in
    // that order.
    for (size_t i = 0; i < chunk.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    auto statement = TRY(db.connection().prepare(sql));
    for (size_t i = 0; i < chunk.size(); ++i) TRY(statement.bind_text(int(i + 1), chunk[i]));
    while (TRY(statement.step())) {
      if (statement.column_type(1) != sqlite::ColumnType::Blob) continue;
      found.insert_or_assign(statement.column_text(0), statement.column_blob(1));
    }
  }
  return found;
}

Result<std::vector<std::string>> keys_with_prefix(EncryptedDb& db, std::string_view prefix) {
  std::vector<std::string> keys;
  // key_range::bind would take an empty prefix as a range over every key.
  if (prefix.empty()) return keys;
  auto statement = TRY(db.connection().prepare(
      "SELECT key FROM security_state WHERE key >= ?1 AND key < ?2 ORDER BY key"));
  TRY(key_range::bind(statement, 1, 2, prefix));
  while (TRY(statement.step())) keys.push_back(statement.column_text(0));
  return keys;
}

Result<std::map<std::string, base::Bytes>> blobs_with_prefix(EncryptedDb& db,
                                                             std::string_view prefix) {
  std::map<std::string, base::Bytes> found;
  if (prefix.empty()) return found;
  auto statement = TRY(db.connection().prepare(
      "SELECT key, value FROM security_state WHERE key >= ?1 AND key < ?2"));
  TRY(key_range::bind(statement, 1, 2, prefix));
  while (TRY(statement.step())) {
    // keys_with_prefix has no such filter and lists a key whatever its value, so the two results
    // can differ.
    if (statement.column_type(1) != sqlite::ColumnType::Blob) continue;
    found.emplace(statement.column_text(0), statement.column_blob(1));
  }
  return found;
}

Result<uint64_t> delete_blobs_with_prefix(EncryptedDb& db, std::string_view prefix) {
  // Without this an empty prefix would empty the whole table.
  if (prefix.empty()) return uint64_t(0);
  return TRY(key_range::delete_prefix(db.connection(), prefix));
}

Result<void> put_bounded_value(EncryptedDb& db, std::string_view prefix, std::string_view key,
                               base::ByteView value, int64_t keep) {
  // A key outside the prefix would be stored but never counted or trimmed, and an empty prefix
  // would trim unrelated keys.
  if (prefix.empty() || !key.starts_with(prefix)) {
    return base::fail(StoreError(
        sqlite::Error{SQLITE_MISUSE, "bounded marker: empty prefix or key outside its prefix"}));
  }
  TRY(put_blob(db, key, value));
  // Zero or less means no bound, not an empty set.
  if (keep <= 0) return base::ok();
  // OFFSET passes over the newest rows and LIMIT -1 takes all the rest: with keep 3 and rowids 10,
  // 14, 15, 20 and 21, rows 14 and 10 go.
  auto trim = TRY(db.connection().prepare(
      "DELETE FROM security_state WHERE key IN (SELECT key FROM security_state "
      "WHERE key >= ?1 AND key < ?2 ORDER BY rowid DESC LIMIT -1 OFFSET ?3)"));
  TRY(key_range::bind(trim, 1, 2, prefix));
  TRY(trim.bind_int64(3, keep));
  TRY(trim.run());
  return base::ok();
}

Result<void> put_bounded_marker(EncryptedDb& db, std::string_view prefix, std::string_view key,
                                int64_t keep) {
  return put_bounded_value(db, prefix, key, kMarker, keep);
}

// The bound counts all spellings of "skip:" together. The key is not checked, so one that does not
// begin that way is stored outside the bound.
Result<void> put_skip_marker(EncryptedDb& db, std::string_view key, int64_t keep) {
  TRY(put_blob(db, key, kMarker));
  if (keep <= 0) return base::ok();
  auto trim = TRY(
      db.connection().prepare("DELETE FROM security_state WHERE key IN (SELECT key FROM (" +
                              skip_markers_by_age() + ") ORDER BY age DESC LIMIT -1 OFFSET ?1)"));
  TRY(trim.bind_int64(1, keep));
  TRY(trim.run());
  return base::ok();
}

}  // namespace messenger_store
