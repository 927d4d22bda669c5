// A chat's message history as the interface shows it: the whole history or one page, oldest
// first, each message with its decrypted body, delivery state, minute, the refusal reason of a
// pending outgoing message, the author and author-key mark of a group message and the local
// file of a sent attachment. Large histories are decrypted on up to four threads, all joined
// before the call answers; they touch only the history key and their own rows. The command
// runs on the blocking pool under the AppState lock and writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "json/codec.h"
#include "messenger_app/face/groups.h"
#include "messenger_app/face/profile_store.h"
#include "messenger_app/face/session.h"
#include "messenger_store/chats.h"

namespace app_lib {

class AppHandle;
struct Backend;

// The body of a message that does not decrypt.
inline constexpr std::string_view kUnreadableBody = "[unreadable]";
// Rows per decoding thread before another one is worth starting, and the most threads.
inline constexpr size_t kRowsPerDecodingThread = 1000;
inline constexpr size_t kMaxDecodingThreads = 4;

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

// How the rows of one call are split: `threads` consecutive chunks of `chunk` rows (the last
// may be shorter); one thread means the calling thread.
struct DecodePlan {
  size_t threads = 1;
  size_t chunk = 0;
  bool operator==(const DecodePlan&) const = default;
};

// One thread per 1,000 rows, only from 2,000 rows on, at most `parallelism` and at most 4.
DecodePlan decode_plan(size_t rows, size_t parallelism);

// What the decoding takes from its surroundings; tests set both.
struct HistoryDecoding {
  // Threads the machine runs in parallel; 0 asks the platform (1 when it cannot tell).
  size_t parallelism = 0;
  // The contact-vouching test of a group message's recorded author key; unset, the core's own.
  messenger_app::face::PinDisagrees own_pin_disagrees;
};

// The decoding of the whole program.
HistoryDecoding program_decoding();

// The messages of `rows`, in their order. Reasons, authors and marks are read once for all
// rows, on the calling thread while the decoding threads run. A decoding thread that cannot start,
// or fails, fails the call (after every thread has ended) with the failure's exception.
std::vector<ChatMessage> decode_message_rows(messenger_app::face::Session& face,
                                             messenger_app::face::Profile& db,
                                             const base::Secret<32>& history_key,
                                             std::string_view chat_id,
                                             const std::filesystem::path& attachments_dir,
                                             std::span<const messenger_store::ChatMessageRow> rows,
                                             const HistoryDecoding& decoding);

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
