#include "messenger_store/inspection.h"

#include <sqlcipher/sqlite3.h>

#include <string>
#include <system_error>

#include "sqlite/connection.h"
#include "sqlite/read_snapshot.h"
#include "wal_frames.h"

namespace messenger_store {

namespace {

// Every page through the cipher's check and the b-tree's: a page that fails either, or one that
// reads back zeroed (sqlite::ReadSnapshot), is damage.
Result<void> every_page_reads(sqlite::Connection& connection) {
  auto check = [&]() -> sqlite::Result<bool> {
    auto snapshot = TRY(sqlite::ReadSnapshot::begin(connection));
    bool sound = false;
    {
      auto statement = TRY(connection.prepare("PRAGMA quick_check"));
      sound = TRY(statement.step()) && statement.column_text(0) == "ok" && !TRY(statement.step());
    }
    TRY(snapshot.commit());
    return sound;
  };
  auto sound = check();
  if (!sound || !*sound) return base::fail(StoreError::Kind::Damaged);
  return base::ok();
}

}  // namespace

Result<void> inspect_store(const std::filesystem::path& path, const base::Secret<32>& key) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == 0 || ec) return base::fail(StoreError::Kind::Missing);
  auto connection = TRY(sqlite::Connection::open(path.native(), sqlite::Access::ReadOnly));
  TRY(connection.set_key(key));
  // The first page first: a key that does not read it is told nothing of the rest.
  auto version = [&]() -> sqlite::Result<int64_t> {
    auto statement = TRY(connection.prepare("PRAGMA user_version"));
    TRY(statement.step());
    return statement.column_int64(0);
  }();
  if (!version) {
    return base::fail(version.error().code == SQLITE_CORRUPT ? StoreError::Kind::Damaged
                                                             : StoreError::Kind::WrongKeyOrCorrupt);
  }
  std::filesystem::path log = path;
  log += "-wal";
  if (wal::drops_commits(log)) return base::fail(StoreError::Kind::Damaged);
  return every_page_reads(connection);
}

}  // namespace messenger_store
