// Chat threads (`chat_threads`) and their messages (`chat_messages`): sealed bodies kept in
// storage order, history pages, status updates, disappearing-message purges and the newest-
// first merge of several chats for search. Calls run on the handle's thread, inside the
// caller's transaction when one is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_store {

// The status texts of chat messages (the names of ChatStatus).
inline constexpr std::string_view kStatusLocalDraft = "LocalDraft";
inline constexpr std::string_view kStatusSending = "Sending";
inline constexpr std::string_view kStatusAcceptedByRelay = "AcceptedByRelay";
inline constexpr std::string_view kStatusDegraded = "Degraded";
inline constexpr std::string_view kStatusFetched = "Fetched";
inline constexpr std::string_view kStatusAcked = "Acked";
inline constexpr std::string_view kStatusFailed = "Failed";
inline constexpr std::string_view kStatusExpired = "Expired";
inline constexpr std::string_view kStatusWaitingForNetwork = "WaitingForNetwork";

// A history page holds 1 to this many rows.
inline constexpr size_t kMaxHistoryPage = 200;

struct ChatThreadRow {
  std::string chat_id;
  std::string contact_id;
  std::string trust_state;
  int64_t updated_at = 0;

  bool operator==(const ChatThreadRow&) const = default;
};

struct ChatMessageRow {
  std::string message_id;
  std::string direction;  // "in" or "out"
  std::optional<std::string> relay_envelope_id;
  std::string status;
  base::Bytes encrypted_body_blob;
  int64_t timestamp_bucket = 0;  // message time truncated to the minute

  bool operator==(const ChatMessageRow&) const = default;
};

// A message to write; the texts and bytes must outlive the call only.
struct NewChatMessage {
  std::string_view message_id;  // holds no ":"
  std::string_view chat_id;
  std::string_view direction;
  std::optional<std::string_view> relay_envelope_id;
  std::string_view status;
  base::ByteView body;
  int64_t message_time_ms = 0;  // 0: none, the row takes the storage time
};

struct ChatRoute {
  std::string chat_id;
  std::string direction;

  bool operator==(const ChatRoute&) const = default;
};

struct OutgoingRow {
  std::string message_id;
  base::Bytes encrypted_body_blob;

  bool operator==(const OutgoingRow&) const = default;
};

// A position in storage order: rows sort by `created_at`, then `rowid`.
struct HistoryCursor {
  int64_t created_at = 0;
  int64_t rowid = 0;

  bool operator==(const HistoryCursor&) const = default;
};

struct RecentMessageBody {
  int64_t created_at = 0;
  int64_t rowid = 0;
  size_t chat_index = 0;  // position of the row's chat in the list asked for
  int64_t timestamp_bucket = 0;
  base::Bytes encrypted_body_blob;
  std::string direction;  // "in" or "out"
  std::string message_id;

  bool operator==(const RecentMessageBody&) const = default;
};

// Creates the chat, or sets the trust text of an existing one; either way stamped now. An
// existing chat keeps its contact id, creation time and rowid.
Result<void> put_chat_thread(EncryptedDb& db, std::string_view chat_id, std::string_view contact_id,
                             std::string_view trust_state);
// Every chat, most recently updated first.
Result<std::vector<ChatThreadRow>> list_chat_threads(EncryptedDb& db);
// When the chat's contact was first seen, if that was after the chat began: a chat opened by a
// mailbox alone, whose contact row came with the key. 0 otherwise, also without either row.
Result<int64_t> key_learnt_after_chat_began(EncryptedDb& db, std::string_view chat_id);
// The same for every chat at once, by chat id; chats without such a time are left out.
Result<std::map<std::string, int64_t>> keys_learnt_after_chats_began(EncryptedDb& db);

// Whether an outgoing row in `status` says that a relay took the message, or that its receipt
// came: "AcceptedByRelay", "Degraded", "Acked".
bool left_this_device(std::string_view status);

// Stores the message, or rewrites an existing one in place: its creation time and rowid stay,
// and without a message time so does its time bucket. An outgoing row written in a state that
// says it left (left_this_device) takes the message's accepted-send journal entries with it in
// the same write, so that the journal never holds a send whose row says it went.
Result<void> put_chat_message(EncryptedDb& db, const NewChatMessage& message);
// The chat's newest message.
Result<std::optional<ChatMessageRow>> last_chat_message(EncryptedDb& db, std::string_view chat_id);
// The newest message of every chat thread (as last_chat_message picks it), by chat id, in one
// statement that seeks each thread's newest row in the index of its messages by time; threads
// without messages are left out.
Result<std::map<std::string, ChatMessageRow>> last_messages_of_threads(EncryptedDb& db);
Result<std::optional<ChatRoute>> chat_message_route(EncryptedDb& db, std::string_view message_id);
// Every message of the chat, oldest first.
Result<std::vector<ChatMessageRow>> list_chat_messages(EncryptedDb& db, std::string_view chat_id);
// The message of that id when it belongs to the chat.
Result<std::optional<ChatMessageRow>> chat_message_in(EncryptedDb& db, std::string_view chat_id,
                                                      std::string_view message_id);
// Up to `page_size` messages (0 counts as 1, at most kMaxHistoryPage) older than the cursor
// message, or the newest without one, oldest first. HistoryCursorMissing when the cursor is
// not a message of this chat.
Result<std::vector<ChatMessageRow>> list_chat_messages_page(
    EncryptedDb& db, std::string_view chat_id, std::optional<std::string_view> cursor_message_id,
    size_t page_size);
Result<bool> chat_message_exists(EncryptedDb& db, std::string_view message_id);
// True when a row was deleted; its pending attachment and staged inbound row go with it.
Result<bool> delete_chat_message(EncryptedDb& db, std::string_view message_id);
// True when a row was changed; the store does not restrict transitions. A status that says the
// message left takes its journal entries with it, as put_chat_message does.
Result<bool> update_chat_message_status(EncryptedDb& db, std::string_view message_id,
                                        std::string_view status);
Result<std::vector<OutgoingRow>> outgoing_rows_with_status(EncryptedDb& db,
                                                           std::string_view status);
// The chat ids that have messages, ascending.
Result<std::vector<std::string>> list_message_chat_ids(EncryptedDb& db);
// Deletes the chat's settled messages last written before `cutoff`; returns how many.
// ReadReceiptsUnavailable for `on_read`, which has no clock to go by.
Result<uint64_t> purge_disappearing(EncryptedDb& db, std::string_view chat_id, bool on_read,
                                    int64_t cutoff);
// Up to `limit` messages of the chats, before the cursor (or the newest), newest first across
// all of them. A full answer continues with the position of its last entry.
Result<std::vector<RecentMessageBody>> list_recent_message_bodies(
    EncryptedDb& db, std::span<const std::string> chat_ids, std::optional<HistoryCursor> cursor,
    size_t limit);

}  // namespace messenger_store
