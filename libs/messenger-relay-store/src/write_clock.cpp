#include <array>

#include "db.h"
#include "messenger_relay_store/conventions.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_store {

namespace {

constexpr std::string_view kNewestWriteKey = "newest_write_at";

base::Bytes big_endian(int64_t value) {
  base::Bytes out(8);
  for (int i = 7; i >= 0; --i) {
    out[size_t(i)] = uint8_t(uint64_t(value) & 0xff);
    value = int64_t(uint64_t(value) >> 8);
  }
  return out;
}

}  // namespace

namespace detail {

sqlite::Result<std::optional<int64_t>> read_newest_write_time(sqlite::Connection& db) {
  auto statement = TRY(db.prepare("SELECT value FROM relay_meta WHERE key = ?1;"));
  TRY(statement.bind_text(1, kNewestWriteKey));
  if (!TRY(statement.step())) return std::optional<int64_t>();
  const base::Bytes stored = statement.column_blob(0);
  if (stored.size() != 8) return std::optional<int64_t>();
  uint64_t value = 0;
  for (uint8_t byte : stored) value = (value << 8) | byte;
  return std::optional<int64_t>(int64_t(value));
}

}  // namespace detail

RelayResult<std::optional<int64_t>> RelayStore::newest_write_time() {
  noted_write_time_ = TRY(detail::internal(detail::read_newest_write_time(db_)));
  return noted_write_time_;
}

RelayResult<void> RelayStore::note_write_time(int64_t now) {
  const int64_t minute = floor_to_minute(now);
  if (!noted_write_time_) TRY(newest_write_time());
  if (noted_write_time_ && minute <= *noted_write_time_) return base::ok();
  return reset_write_time(now);
}

RelayResult<void> RelayStore::reset_write_time(int64_t now) {
  const int64_t minute = floor_to_minute(now);
  TRY(put_meta(kNewestWriteKey, big_endian(minute)));
  noted_write_time_ = minute;
  return base::ok();
}

}  // namespace messenger_relay_store
