#include "opening_check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "db.h"
#include "schema.h"

namespace messenger_relay_store::detail {

namespace {

// Findings of a check past these are left out of the refusal.
constexpr size_t kFindingsShown = 3;

std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// A failure to read is damage too: the check exists to meet it before a request does.
RelayStoreError damage(const sqlite::Error& error) {
  return RelayStoreError::damaged(sqlite::display(error));
}

base::Result<std::vector<std::string>, RelayStoreError> table_names(sqlite::Connection& db) {
  auto read = [&]() -> sqlite::Result<std::vector<std::string>> {
    // Every row of the schema, so that each of its pages is read.
    auto statement = TRY(db.prepare("SELECT type, name FROM sqlite_master;"));
    std::vector<std::string> names;
    while (TRY(statement.step())) {
      if (statement.column_text(0) == "table") names.push_back(statement.column_text(1));
    }
    return names;
  };
  auto names = read();
  if (!names) return base::fail(damage(names.error()));
  return std::move(names).value();
}

base::Result<void, RelayStoreError> quick_check(sqlite::Connection& db) {
  auto read = [&]() -> sqlite::Result<std::vector<std::string>> {
    auto statement = TRY(db.prepare("PRAGMA quick_check;"));
    std::vector<std::string> findings;
    while (TRY(statement.step())) findings.push_back(statement.column_text(0));
    return findings;
  };
  auto findings = read();
  if (!findings) return base::fail(damage(findings.error()));
  if (findings->size() == 1 && findings->front() == "ok") return base::ok();
  std::string shown = "quick_check: ";
  for (size_t i = 0; i < std::min(findings->size(), kFindingsShown); ++i) {
    if (i > 0) shown += "; ";
    shown += (*findings)[i];
  }
  if (findings->size() > kFindingsShown) {
    shown += "; " + std::to_string(findings->size() - kFindingsShown) + " more";
  }
  return base::fail(RelayStoreError::damaged(shown));
}

// The first page of every table, and its first leaf, read through the cipher's check.
base::Result<void, RelayStoreError> first_pages(sqlite::Connection& db,
                                                const std::vector<std::string>& tables) {
  for (const auto& table : tables) {
    auto statement = db.prepare("SELECT 1 FROM " + quoted(table) + " LIMIT 1;");
    if (!statement) return base::fail(damage(statement.error()));
    if (auto step = statement->step(); !step) return base::fail(damage(step.error()));
  }
  return base::ok();
}

}  // namespace

base::Result<void, RelayStoreError> check_existing_file(sqlite::Connection& db,
                                                        uint64_t file_bytes) {
  auto pages = query_int64(db, "PRAGMA page_count;");
  if (!pages) return base::fail(damage(pages.error()));
  if (pages->value_or(0) == 0) return base::ok();  // a new, empty file
  auto tables = TRY(table_names(db));
  std::vector<std::string> foreign;
  for (const auto& table : tables) {
    if (!is_relay_table(table)) foreign.push_back(table);
  }
  if (!foreign.empty()) {
    std::string shown;
    for (const auto& name : foreign) shown += (shown.empty() ? "" : ", ") + name;
    return base::fail(RelayStoreError::not_relay_store(shown));
  }
  if (file_bytes <= kWholeCheckBytes) return quick_check(db);
  return first_pages(db, tables);
}

}  // namespace messenger_relay_store::detail
