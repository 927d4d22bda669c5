/*
 * Reads a chat's messages from the store and turns them into the rows the page shows. The three
 * readers differ in what they select (the whole chat, a page of it, or given ids), and each passes
 * its result through one conversion, so a message looks the same however it was fetched. They
 * expect a backend that is already locked; list_messages is the entry for the page and supplies
 * one on the blocking pool.
 */
#include "app_lib/conversations/history.h"

#include "app_lib/app_state.h"
#include "app_lib/conversations/attachments.h"
#include "app_lib/page_refusal.h"
#include "blocking_pool.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;

// The core's messages as the page shows them, each sent attachment with its local file.
base::Result<std::vector<ChatMessage>, std::string> shown(
    Backend& backend, base::Result<std::vector<face::HistoryMessage>, face::Error> read) {
  // A failed read leaves here with the error worded for the page, before the attachments directory
  // is looked up.
  auto messages = TRY(worded(std::move(read)));
  const std::filesystem::path dir = attachments_dir(backend);
  std::vector<ChatMessage> rows;
  rows.reserve(messages.size());
  for (face::HistoryMessage& message : messages) {
    // Must run before the push_back, which moves the direction and the body that this lookup
    // reads.
    std::optional<std::string> att_path =
        sent_attachment_path(backend.face().texts(), dir, message.direction, message.body);
    rows.push_back({.message_id = std::move(message.message_id),
                    .direction = std::move(message.direction),
                    .status = std::move(message.status),
                    .body = std::move(message.body),
                    .timestamp = message.timestamp,
                    .reason = std::move(message.reason),
                    .author = std::move(message.author),
                    .author_key = std::move(message.author_key),
                    .att_path = std::move(att_path)});
  }
  return rows;
}

}  // namespace

HistoryDecoding program_decoding() { return {.parallelism = 0}; }

base::Result<std::vector<ChatMessage>, std::string> list_messages_in(
    Backend& backend, std::string_view chat_id, const HistoryDecoding& decoding) {
  // An open store is not enough: the history key is needed as well, and lacking either one counts
  // as locked.
  if (!backend.db || !backend.history_key) return base::fail(std::string("locked"));
  return shown(backend, backend.face().texts().chat_messages(*backend.db, *backend.history_key,
                                                             chat_id, decoding));
}

base::Result<std::vector<ChatMessage>, std::string> list_messages_page_in(
    Backend& backend, std::string_view chat_id, const std::optional<std::string>& before,
    uint64_t limit, const HistoryDecoding& decoding) {
  if (!backend.db || !backend.history_key) return base::fail(std::string("locked"));
  // The cursor is a view into the caller's string, not a copy. It stays valid because the read
  // finishes within this call. No value for before leaves the cursor empty.
  std::optional<std::string_view> cursor;
  if (before) cursor = *before;
  return shown(backend, backend.face().texts().chat_messages_page(
                            *backend.db, *backend.history_key, chat_id, cursor, limit, decoding));
}

// Serves the arrived-rows events of the mail sync, which name messages by id and need them in the
// same form as the history.
base::Result<std::vector<ChatMessage>, std::string> list_messages_by_id_in(
    Backend& backend, std::string_view chat_id, std::span<const std::string> message_ids,
    const HistoryDecoding& decoding) {
  if (!backend.db || !backend.history_key) return base::fail(std::string("locked"));
  return shown(backend, backend.face().texts().chat_messages_by_id(
                            *backend.db, *backend.history_key, chat_id, message_ids, decoding));
}

base::Result<std::vector<ChatMessage>, std::string> list_messages(
    const AppHandle& app, std::string_view chat_id, const std::optional<uint64_t>& limit,
    const std::optional<std::string>& before) {
  // The chat id is copied into the task, since the view passed in need not outlive the move to
  // another thread.
  return locked_on_blocking_pool(app,
                                 [chat = std::string(chat_id), limit, before](Backend& backend) {
                                   // The cursor counts only together with a limit. Without a limit
                                   // the whole chat is read and before is ignored.
                                   if (limit)
                                     return list_messages_page_in(backend, chat, before, *limit);
                                   return list_messages_in(backend, chat);
                                 });
}

}  // namespace app_lib
