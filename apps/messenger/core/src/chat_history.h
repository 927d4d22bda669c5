// A chat's history as the core reads it for the texts' family (texts.cpp): its rows with their
// bodies opened under the history key and what the store keeps beside them. Large histories are
// opened on up to four threads, all joined before a call answers; they touch only the history key
// and their own rows, while the store is read on the calling thread, the desktop command's.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/face/texts.h"
#include "messenger_store/chats.h"

namespace messenger_app::face {

// The body of a message that does not open.
inline constexpr std::string_view kUnreadableBody = "[unreadable]";
// Rows per opening thread before another one is worth starting, and the most threads.
inline constexpr size_t kRowsPerDecodingThread = 1000;
inline constexpr size_t kMaxDecodingThreads = 4;

// How the rows of one call are split: `threads` consecutive chunks of `chunk` rows (the last
// may be shorter); one thread means the calling thread.
struct DecodePlan {
  size_t threads = 1;
  size_t chunk = 0;
  bool operator==(const DecodePlan&) const = default;
};

// One thread per 1,000 rows, only from 2,000 rows on, at most `parallelism` and at most 4.
DecodePlan decode_plan(size_t rows, size_t parallelism);

// The bodies of `rows` in their order (text not well-formed UTF-8 made so, kUnreadableBody for
// one that does not open), on the plan's threads for `parallelism` (0 asks the platform, 1 when
// it cannot tell); `meanwhile` runs on the calling thread while they do. A thread that cannot
// start, or fails, throws its failure here once every thread has ended.
std::vector<std::string> open_history_bodies(const HistoryKey& history_key,
                                             std::span<const messenger_store::ChatMessageRow> rows,
                                             size_t parallelism,
                                             const std::function<void()>& meanwhile = {});

// The rows named by `message_ids` that are rows of the chat, in that order, each once.
messenger_store::Result<std::vector<messenger_store::ChatMessageRow>> chat_rows_by_id(
    messenger_store::EncryptedDb& db, std::string_view chat_id,
    std::span<const std::string> message_ids);

// Texts::chat_messages, chat_messages_page and chat_messages_by_id over the rows they read:
// the rows' failure in the store's words; an opening that throws, Refused in its words.
base::Result<std::vector<HistoryMessage>, Error> history_of_rows(
    Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
    messenger_store::Result<std::vector<messenger_store::ChatMessageRow>> rows,
    const HistoryDecoding& decoding);

}  // namespace messenger_app::face
