// Message search across the visible chats and the groups of the open profile, newest first. Bodies
// are stored sealed, so the search reads the newest messages in batches, opens each with the
// history key and matches its text in memory, as its conversation shows it: a message its sender
// deleted is no hit, one it edited is matched by its newest text. The AppState lock is held only
// while the chat list and each batch are read; matching runs without it. A newer search supersedes
// a running one through the process-wide SEARCH_GENERATION, which any thread may read and increase.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "json/codec.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/texts.h"

namespace app_lib {

class AppHandle;
class AppState;
struct Backend;

// Increased by one by every search that passes the query check; the search owns the value its
// increase produced and is superseded once the counter holds another. Never reset.
extern std::atomic<uint64_t> SEARCH_GENERATION;

inline constexpr std::string_view kSearchSuperseded = "search-superseded";
inline constexpr size_t kSearchMinNeedleChars = 2;
inline constexpr size_t kSearchBatchRows = 2'000;
inline constexpr size_t kSearchMaxExamined = 20'000;
inline constexpr size_t kSearchMaxHits = 50;
// The generation is read before every this many rows of a batch.
inline constexpr size_t kSearchCheckEvery = 256;
inline constexpr size_t kSnippetChars = 96;

struct SearchHit {
  static constexpr std::string_view kJsonName = "SearchHit";

  std::string chat_id;
  std::string display_name;  // may be empty
  std::string snippet;       // the first 96 characters of the message's preview text
  int64_t timestamp = 0;     // the message's minute in milliseconds

  template <class V>
  void fields(V& v) {
    v("chat_id", chat_id);
    v("display_name", display_name);
    v("snippet", snippet);
    v("timestamp", timestamp);
  }
  bool operator==(const SearchHit&) const = default;
};

// What one search has read: the searchable chats (visible, not blocked, in the chat list's
// order, then the groups' chats) as ids and display names of the same positions, and the current
// batch of rows, whose chat_index points into them. `cursor` is the oldest row of the last full
// batch.
struct SearchSnapshot {
  std::vector<std::string> chat_ids;
  std::vector<std::string> display_names;
  std::vector<messenger_app::face::SealedMessage> rows;
  bool more = false;
  std::optional<messenger_app::face::SearchCursor> cursor;
};

// The snapshot's chats, read from the open store of `backend` (under the lock); the core's words
// when the threads cannot be listed.
base::Result<SearchSnapshot, std::string> search_snapshot(Backend& backend);

// Replaces the snapshot's batch with the next `limit` rows strictly older than `cursor` (the
// newest without one) and updates `more` and `cursor`; the store error's text on failure.
base::Result<void, std::string> search_rows(messenger_app::face::Texts& texts,
                                            messenger_app::face::Profile& db,
                                            SearchSnapshot& snapshot,
                                            std::optional<messenger_app::face::SearchCursor> cursor,
                                            size_t limit);

// Runs on the searching thread after each batch was read and the lock released, with the
// batch's number (0 for the first). Tests make searches overlap, or lock the profile, there.
using SearchBatchRead = std::function<void(size_t batch)>;

// The scan from the batch already in `snapshot` (the first) on, within the 20,000-row budget:
// each later batch is read under the state lock, which must not be held by the caller.
// "search-superseded" once the generation is no longer `generation` or the history key is no
// longer `history_key`, "locked" when the store closed between batches. `texts` is the family of
// the program's session, which outlives the state's profiles.
base::Result<std::vector<SearchHit>, std::string> search_messages_counted(
    AppState& state, messenger_app::face::Texts& texts, const base::Secret<32>& history_key,
    std::string_view needle,
    uint64_t generation, SearchSnapshot& snapshot, const SearchBatchRead& batch_read = {});

// The whole search of `query` (trimmed and lower-cased; an empty list without looking when
// fewer than two characters remain). Takes the state lock itself, for the reads only.
base::Result<std::vector<SearchHit>, std::string> search_messages_in(
    AppState& state, std::string_view query, const SearchBatchRead& batch_read = {});

// The command: search_messages_in on the blocking pool.
base::Result<std::vector<SearchHit>, std::string> search_messages(const AppHandle& app,
                                                                  std::string_view query);

}  // namespace app_lib
