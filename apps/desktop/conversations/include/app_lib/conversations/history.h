// A chat's message history as the interface shows it: the whole history or one page, oldest
// first, each message with its body as the core opened it, delivery state, minute, the refusal
// reason of a pending outgoing message, the author and author-key mark of a group message and
// the local file of a sent attachment. The command runs on the blocking pool under the AppState
// lock and writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/face/texts.h"

namespace app_lib {

class AppHandle;
struct Backend;

struct ChatMessage {
  static constexpr std::string_view kJsonName = "ChatMessage";

  std::string message_id;
  std::string direction;
  std::string status;
  std::string body;
  int64_t timestamp = 0;
  std::optional<std::string> reason;
  std::string author;  // a received group message's author, else empty
  std::optional<std::string> author_key;
  std::optional<std::string> att_path;

  template <class V>
  void fields(V& v) {
    v("message_id", message_id);
    v("direction", direction);
    v("status", status);
    v("body", body);
    v("timestamp", timestamp);
    v("reason", reason);
    v("author", author);
    v("author_key", author_key);
    v("att_path", att_path);
  }
  bool operator==(const ChatMessage&) const = default;
};

// What the core's opening of the history takes from its surroundings; tests set both.
using HistoryDecoding = messenger_app::face::HistoryDecoding;

// The decoding of the whole program: the platform's parallelism, the core's own pin test.
HistoryDecoding program_decoding();

// "locked" without an open store or history key; the store error's text when the rows cannot
// be read ("history-cursor-missing" for a `before` outside the chat).
base::Result<std::vector<ChatMessage>, std::string> list_messages_in(
    Backend& backend, std::string_view chat_id,
    const HistoryDecoding& decoding = program_decoding());
base::Result<std::vector<ChatMessage>, std::string> list_messages_page_in(
    Backend& backend, std::string_view chat_id, const std::optional<std::string>& before,
    uint64_t limit, const HistoryDecoding& decoding = program_decoding());

// The messages named by `message_ids` that are rows of the chat, in that order, each once; an
// id of another chat or of a row deleted since is left out. "locked" and the store error's text
// as above.
base::Result<std::vector<ChatMessage>, std::string> list_messages_by_id_in(
    Backend& backend, std::string_view chat_id, std::span<const std::string> message_ids,
    const HistoryDecoding& decoding = program_decoding());

// A page when `limit` is given (with `before` when that is given), else the whole history.
base::Result<std::vector<ChatMessage>, std::string> list_messages(
    const AppHandle& app, std::string_view chat_id, const std::optional<uint64_t>& limit,
    const std::optional<std::string>& before);

}  // namespace app_lib
