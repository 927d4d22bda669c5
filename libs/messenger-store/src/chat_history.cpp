// Reading chat messages in storage order: whole chats, history pages and the merge of several
// chats for search.
#include <algorithm>
#include <limits>
#include <queue>
#include <tuple>

#include "columns.h"
#include "messenger_store/chats.h"

namespace messenger_store {

namespace {

// `read_row` reads these columns by position, so a change of order or number here must be made
// there too, and in the select of `last_messages_of_threads`, which spells the same columns out.
constexpr std::string_view kRowColumns =
    "SELECT message_id, direction, relay_envelope_id, status, encrypted_body_blob, "
    "timestamp_bucket FROM chat_messages";

// The row's columns in the order of kRowColumns, from column `first` on.
sqlite::Result<ChatMessageRow> read_row(const sqlite::Statement& statement, int first = 0) {
  ChatMessageRow row;
  row.message_id = TRY(column::text(statement, first));
  row.direction = TRY(column::text(statement, first + 1));
  row.relay_envelope_id = TRY(column::optional_text(statement, first + 2));
  row.status = TRY(column::text(statement, first + 3));
  row.encrypted_body_blob = TRY(column::blob(statement, first + 4));
  row.timestamp_bucket = TRY(column::integer(statement, first + 5));
  return row;
}

// Steps the statement to its end; the first row with a column of the wrong type fails the whole
// read, and no partial list is returned.
sqlite::Result<std::vector<ChatMessageRow>> read_rows(sqlite::Statement& statement) {
  std::vector<ChatMessageRow> rows;
  while (TRY(statement.step())) rows.push_back(TRY(read_row(statement)));
  return rows;
}

// Finds a message's place in the history order. The chat id is part of the look-up, so a message
// of another chat yields nothing instead of a position that means nothing in this chat.
Result<std::optional<HistoryCursor>> cursor_of(EncryptedDb& db, std::string_view chat_id,
                                               std::string_view message_id) {
  auto statement = TRY(db.connection().prepare(
      "SELECT created_at, rowid FROM chat_messages WHERE chat_id=?1 AND message_id=?2"));
  TRY(statement.bind_text(1, chat_id));
  TRY(statement.bind_text(2, message_id));
  if (!TRY(statement.step())) return std::optional<HistoryCursor>();
  HistoryCursor cursor;
  cursor.created_at = TRY(column::integer(statement, 0));
  cursor.rowid = TRY(column::integer(statement, 1));
  return std::optional<HistoryCursor>(cursor);
}

// One chat's rows before the cursor, newest first, read one at a time.
struct ChatStream {
  sqlite::Statement statement;
  // Position in the caller's `chat_ids`, which is also the stream's position in `streams`.
  size_t chat_index;
};

// A row of the merge, ordered by the whole tuple; rowids are unique, so the first two decide.
using MergeEntry =
    std::tuple<int64_t, int64_t, size_t, int64_t, base::Bytes, std::string, std::string>;

// The next row of one chat, or nothing once it is exhausted.
sqlite::Result<std::optional<MergeEntry>> head(ChatStream& stream) {
  // A stream that has ended must not be stepped again: SQLite would start the query over and
  // deliver its rows twice. The merge keeps to this by asking a stream for a row only after one of
  // its own was popped.
  if (!TRY(stream.statement.step())) return std::optional<MergeEntry>();
  // These positions follow the select in `list_recent_message_bodies`, not kRowColumns.
  int64_t created_at = TRY(column::integer(stream.statement, 0));
  int64_t rowid = TRY(column::integer(stream.statement, 1));
  int64_t bucket = TRY(column::integer(stream.statement, 2));
  base::Bytes body = TRY(column::blob(stream.statement, 3));
  std::string direction = TRY(column::text(stream.statement, 4));
  std::string message_id = TRY(column::text(stream.statement, 5));
  return std::optional<MergeEntry>(MergeEntry(created_at, rowid, stream.chat_index, bucket,
                                              std::move(body), std::move(direction),
                                              std::move(message_id)));
}

}  // namespace

Result<std::optional<ChatMessageRow>> last_chat_message(EncryptedDb& db, std::string_view chat_id) {
  // Both sort keys are needed: messages stored in the same millisecond share `created_at`, and the
  // higher rowid then counts as the newer.
  auto statement = TRY(db.connection().prepare(
      std::string(kRowColumns) + " WHERE chat_id=?1 ORDER BY created_at DESC, rowid DESC LIMIT 1"));
  TRY(statement.bind_text(1, chat_id));
  if (!TRY(statement.step())) return std::optional<ChatMessageRow>();
  return std::optional<ChatMessageRow>(TRY(read_row(statement)));
}

Result<std::map<std::string, ChatMessageRow>> last_messages_of_threads(EncryptedDb& db) {
  // SQLite of this age has no window functions: a correlated look-up per thread, each one
  // seek into (chat_id, created_at) read backwards, which carries the rowid tie-break.
  auto statement = TRY(db.connection().prepare(
      "SELECT t.chat_id, m.message_id, m.direction, m.relay_envelope_id, m.status, "
      "m.encrypted_body_blob, m.timestamp_bucket FROM chat_threads t JOIN chat_messages m "
      "ON m.rowid = (SELECT rowid FROM chat_messages WHERE chat_id = t.chat_id "
      "ORDER BY created_at DESC, rowid DESC LIMIT 1)"));
  std::map<std::string, ChatMessageRow> newest;
  // Column 0 is the thread's chat id, so the message's columns start at 1. A thread without
  // messages has no entry in the map, because the inner join finds no row for it.
  while (TRY(statement.step()))
    newest.emplace(TRY(column::text(statement, 0)), TRY(read_row(statement, 1)));
  return newest;
}

Result<std::vector<ChatMessageRow>> list_chat_messages(EncryptedDb& db, std::string_view chat_id) {
  auto statement = TRY(db.connection().prepare(std::string(kRowColumns) +
                                               " WHERE chat_id=?1 ORDER BY created_at ASC"));
  TRY(statement.bind_text(1, chat_id));
  return TRY(read_rows(statement));
}

Result<std::optional<ChatMessageRow>> chat_message_in(EncryptedDb& db, std::string_view chat_id,
                                                      std::string_view message_id) {
  // Both ids must match: a message that exists in a different chat is answered as absent.
  auto statement = TRY(db.connection().prepare(std::string(kRowColumns) +
                                               " WHERE chat_id=?1 AND message_id=?2"));
  TRY(statement.bind_text(1, chat_id));
  TRY(statement.bind_text(2, message_id));
  if (!TRY(statement.step())) return std::optional<ChatMessageRow>();
  return std::optional<ChatMessageRow>(TRY(read_row(statement)));
}

// Answers the page just before the cursor message, or the newest page without a cursor, in both
// cases oldest row first. The cursor message itself is not part of the page, so the first row of
// one page can serve as the cursor for the next older one.
Result<std::vector<ChatMessageRow>> list_chat_messages_page(
    EncryptedDb& db, std::string_view chat_id, std::optional<std::string_view> cursor_message_id,
    size_t page_size) {
  std::optional<HistoryCursor> cursor;
  if (cursor_message_id) {
    cursor = TRY(cursor_of(db, chat_id, *cursor_message_id));
    // An unknown cursor is an error, not an empty page, which a caller would take for the
    // beginning of the chat.
    if (!cursor) return base::fail(StoreError::Kind::HistoryCursorMissing);
  }
  // A size of 0 becomes 1, and one above kMaxHistoryPage is cut down to it.
  page_size = std::clamp<size_t>(page_size, 1, kMaxHistoryPage);
  std::string sql(kRowColumns);
  // The pair is compared as a whole, `created_at` first. With the cursor at (100, 7), rows (100,
  // 6) and (99, 50) qualify, while (100, 7) and (100, 9) do not. Comparing `created_at` alone
  // would skip or repeat messages of the same millisecond at a page border.
  sql += cursor ? " WHERE chat_id=?1 AND (created_at, rowid)<(?3, ?4)" : " WHERE chat_id=?1";
  sql += " ORDER BY created_at DESC, rowid DESC LIMIT ?2";
  auto statement = TRY(db.connection().prepare(sql));
  TRY(statement.bind_text(1, chat_id));
  TRY(statement.bind_int64(2, int64_t(page_size)));
  // Parameters 3 and 4 exist only in the SQL built for a cursor; binding them without one would be
  // out of range.
  if (cursor) {
    TRY(statement.bind_int64(3, cursor->created_at));
    TRY(statement.bind_int64(4, cursor->rowid));
  }
  auto rows = TRY(read_rows(statement));
  // The query has to run newest first so that LIMIT keeps the rows nearest the cursor; the
  // reversal then restores reading order.
  std::reverse(rows.begin(), rows.end());
  return rows;
}

// Merges the chats' histories into one list, newest first, without loading them whole: each chat
// has its own descending query, and a heap holds at most one unread row per chat. For chat 0 with
// rows at 50 and 30 and chat 1 with one at 40, the heap starts with 50 and 40; popping 50 brings
// in 30, and the result is 50, 40, 30.
Result<std::vector<RecentMessageBody>> list_recent_message_bodies(
    EncryptedDb& db, std::span<const std::string> chat_ids, std::optional<HistoryCursor> cursor,
    size_t limit) {
  std::vector<RecentMessageBody> out;
  if (chat_ids.empty() || limit == 0) return out;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Without a cursor the bound is the greatest possible pair, so the same SQL serves the first
  // call and the later ones.
  HistoryCursor from = cursor.value_or(HistoryCursor{kMax, kMax});
  // One chat may supply the entire result, so each query needs the full limit. The cap keeps the
  // cast from turning negative, which SQLite reads as no limit at all.
  int64_t per_chat = limit > uint64_t(kMax) ? kMax : int64_t(limit);

  std::vector<ChatStream> streams;
  streams.reserve(chat_ids.size());
  for (size_t i = 0; i < chat_ids.size(); ++i) {
    auto statement = TRY(db.connection().prepare(
        "SELECT created_at, rowid, timestamp_bucket, encrypted_body_blob, direction, "
        "message_id FROM chat_messages "
        "WHERE chat_id=?1 AND (created_at, rowid)<(?2, ?3) "
        "ORDER BY created_at DESC, rowid DESC LIMIT ?4"));
    TRY(statement.bind_text(1, chat_ids[i]));
    TRY(statement.bind_int64(2, from.created_at));
    TRY(statement.bind_int64(3, from.rowid));
    TRY(statement.bind_int64(4, per_chat));
    streams.push_back(ChatStream{std::move(statement), i});
  }

  std::priority_queue<MergeEntry> heap;
  for (ChatStream& stream : streams) {
    if (auto entry = TRY(head(stream))) heap.push(std::move(*entry));
  }
  while (!heap.empty() && out.size() < limit) {
    // A copy, because `top()` gives only const access and the strings and body are moved out
    // below.
    MergeEntry top = heap.top();
    heap.pop();
    auto& [created_at, rowid, chat_index, bucket, body, direction, message_id] = top;
    out.push_back(RecentMessageBody{created_at, rowid, chat_index, bucket, std::move(body),
                                    std::move(direction), std::move(message_id)});
    // Leaves before fetching a successor that would never be used.
    if (out.size() == limit) break;
    // The refill must come from the chat just popped: its next row is the only one not yet
    // represented in the heap, and it may be newer than the other chats' heads.
    if (auto next = TRY(head(streams[chat_index]))) heap.push(std::move(*next));
  }
  return out;
}

}  // namespace messenger_store
