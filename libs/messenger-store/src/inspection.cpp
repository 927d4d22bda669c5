#include "messenger_store/inspection.h"

#include <sqlcipher/sqlite3.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sqlite/connection.h"
#include "sqlite/read_snapshot.h"
#include "wal_frames.h"

namespace messenger_store {

namespace {

// The files SQLite keeps beside a database in WAL mode.
constexpr std::array<std::string_view, 2> kSideSuffixes = {"-wal", "-shm"};

std::filesystem::path side_file(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path side = path;
  side += suffix;
  return side;
}

// The side files that were not there before the check and are now: a read-only connection to a
// database in WAL mode makes them when they are missing, and would leave them beside a refused
// file.
class SideFiles {
 public:
  explicit SideFiles(const std::filesystem::path& path) : path_(path) {
    for (size_t i = 0; i < kSideSuffixes.size(); ++i) {
      std::error_code ec;
      present_[i] = std::filesystem::exists(side_file(path, kSideSuffixes[i]), ec) || ec;
    }
  }
  bool log_present() const { return present_[0]; }
  void remove_new() const {
    for (size_t i = 0; i < kSideSuffixes.size(); ++i) {
      std::error_code ec;
      if (!present_[i]) std::filesystem::remove(side_file(path_, kSideSuffixes[i]), ec);
    }
  }

 private:
  std::filesystem::path path_;
  std::array<bool, kSideSuffixes.size()> present_{};
};

// A "file:" name for `path` with every byte outside the unreserved ones escaped.
std::string file_uri(const std::filesystem::path& path, std::string_view query) {
  std::string uri = "file:";
  for (unsigned char c : path.native()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '-' || c == '_' || c == '~';
    if (plain) {
      uri += char(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri + "?" + std::string(query);
}

std::string sql_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

sqlite::Result<void> step_all(sqlite::Connection& connection, const std::string& sql) {
  auto statement = TRY(connection.prepare(sql));
  while (TRY(statement.step())) {
  }
  return base::ok();
}

// The pages every statement of the profile starts from, and those its newest writes went to:
// the whole schema, and for every table and every index the path from its root to its first
// and to its last entry. A read that fails, or one that meets a page that does not
// authenticate, is damage.
sqlite::Result<bool> ends_read(sqlite::Connection& connection) {
  struct Tree {
    std::string type, name, table;
  };
  std::vector<Tree> trees;
  {
    // Every column of every row, so that each page of the schema is read.
    auto schema = TRY(connection.prepare("SELECT type, name, tbl_name, sql FROM sqlite_master"));
    while (TRY(schema.step())) {
      const std::string type = schema.column_text(0);
      if (type == "table" || type == "index")
        trees.push_back({type, schema.column_text(1), schema.column_text(2)});
    }
  }
  for (const Tree& tree : trees) {
    if (tree.type == "table") {
      TRY(step_all(connection, "SELECT * FROM " + sql_name(tree.name) + " LIMIT 1"));
      TRY(step_all(connection,
                   "SELECT * FROM " + sql_name(tree.name) + " ORDER BY rowid DESC LIMIT 1"));
      continue;
    }
    // An index is walked by its first column; an expression index has none to name and is
    // left to the rows of its table.
    std::string column;
    {
      auto info = TRY(connection.prepare("PRAGMA index_info(" + sql_name(tree.name) + ")"));
      if (TRY(info.step()) && !info.column_is_null(2)) column = info.column_text(2);
    }
    if (column.empty()) continue;
    for (std::string_view order : {"ASC", "DESC"}) {
      auto walk = connection.prepare("SELECT " + sql_name(column) + " FROM " + sql_name(tree.table) +
                                     " INDEXED BY " + sql_name(tree.name) + " ORDER BY " +
                                     sql_name(column) + " " + std::string(order) + " LIMIT 1");
      // SQLite refuses INDEXED BY for an index it cannot walk this way (a partial one); the
      // refusal reads no page.
      if (!walk) {
        if (walk.error().code == SQLITE_ERROR) break;
        return base::fail(walk.error());
      }
      while (TRY(walk->step())) {
      }
    }
  }
  return true;
}

sqlite::Result<bool> every_page_sound(sqlite::Connection& connection) {
  auto statement = TRY(connection.prepare("PRAGMA quick_check"));
  return TRY(statement.step()) && statement.column_text(0) == "ok" && !TRY(statement.step());
}

// The pages the check reads go through the cipher's check and the b-tree's: a page that fails
// either, or one that reads back zeroed (sqlite::ReadSnapshot), is damage.
Result<void> pages_read(sqlite::Connection& connection, bool whole) {
  auto check = [&]() -> sqlite::Result<bool> {
    auto snapshot = TRY(sqlite::ReadSnapshot::begin(connection));
    const bool sound = TRY(whole ? every_page_sound(connection) : ends_read(connection));
    TRY(snapshot.commit());
    return sound;
  };
  auto sound = check();
  if (!sound || !*sound) return base::fail(StoreError::Kind::Damaged);
  return base::ok();
}

// A profile store begins with the random salt of its cipher; a plain SQLite database with the
// format's own header, which the salt matches by chance once in 2^128.
bool plain_sqlite(const std::filesystem::path& path) {
  constexpr std::string_view kPlainHeader{"SQLite format 3\0", 16};
  std::ifstream file(path, std::ios::binary);
  std::array<char, kPlainHeader.size()> head{};
  return file.read(head.data(), std::streamsize(head.size())) &&
         std::string_view(head.data(), head.size()) == kPlainHeader;
}

Result<void> inspect_open(const std::filesystem::path& path, const base::Secret<32>& key,
                          bool log_present, uint64_t file_bytes, uint64_t whole_check_bytes) {
  // Without a log every page is in the file: it is read as a file that cannot change, which
  // SQLite does without its lock and log files. With one, SQLite reads the log over the file.
  auto connection = TRY(
      log_present
          ? sqlite::Connection::open(path.native(), sqlite::Access::ReadOnly)
          : sqlite::Connection::open(file_uri(path, "immutable=1"),
                                     sqlite::OpenOptions{.access = sqlite::Access::ReadOnly,
                                                         .uri_names = true}));
  TRY(connection.set_key(key));
  // The first page first: a key that does not read it is told nothing of the rest.
  auto version = [&]() -> sqlite::Result<int64_t> {
    auto statement = TRY(connection.prepare("PRAGMA user_version"));
    TRY(statement.step());
    return statement.column_int64(0);
  }();
  if (!version) return base::fail(first_read_failure(version.error()));
  if (log_present && wal::drops_commits(side_file(path, "-wal")))
    return base::fail(StoreError::Kind::Damaged);
  const bool whole = file_bytes <= whole_check_bytes;
  // A file cut short holds fewer pages than its header counts; the log may hold the rest.
  if (!whole && !log_present) {
    auto counted = [&]() -> sqlite::Result<uint64_t> {
      auto pages = TRY(connection.prepare("PRAGMA page_count"));
      TRY(pages.step());
      auto size = TRY(connection.prepare("PRAGMA page_size"));
      TRY(size.step());
      return uint64_t(pages.column_int64(0)) * uint64_t(size.column_int64(0));
    }();
    if (!counted || *counted > file_bytes) return base::fail(StoreError::Kind::Damaged);
  }
  return pages_read(connection, whole);
}

}  // namespace

Result<void> inspect_store(const std::filesystem::path& path, const base::Secret<32>& key,
                           uint64_t whole_check_bytes) {
  std::error_code ec;
  const uint64_t file_bytes = std::filesystem::file_size(path, ec);
  if (file_bytes == 0 || ec) return base::fail(StoreError::Kind::Missing);
  if (plain_sqlite(path)) return base::fail(StoreError::Kind::NotAProfileStore);
  const SideFiles side_files(path);
  auto inspected = inspect_open(path, key, side_files.log_present(), file_bytes, whole_check_bytes);
  // The connection is closed by now; what it made beside a refused file goes with it.
  if (!inspected) side_files.remove_new();
  return inspected;
}

}  // namespace messenger_store
