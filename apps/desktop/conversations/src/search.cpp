#include "app_lib/conversations/search.h"

#include <unicase.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/conversations/previews.h"
#include "app_lib/page_refusal.h"
#include "base/utf8.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/texts.h"
#include "refusal.h"

namespace app_lib {

std::atomic<uint64_t> SEARCH_GENERATION{0};

namespace {

// Full Unicode lower-casing (the mappings that do not depend on a language) of well-formed
// UTF-8; the text unchanged should the library refuse it.
std::string lower_case(std::string_view text) {
  if (text.empty()) return {};
  // Most texts keep their length; the library allocates when they grow beyond the room given.
  std::string out(text.size() + 16, '\0');
  size_t length = out.size();
  auto* room = reinterpret_cast<uint8_t*>(out.data());
  uint8_t* lowered = u8_tolower(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                nullptr, nullptr, room, &length);
  if (lowered == nullptr) return std::string(text);
  if (lowered == room) {
    out.resize(length);
    return out;
  }
  std::string grown(reinterpret_cast<const char*>(lowered), length);
  std::free(lowered);
  return grown;
}

// What the rows read so far did to older messages of their own sender, by chat, sender (the
// direction, and in a group the author) and the id the sender gave the message. A search reads
// newest first, so an edit or a deletion comes before the message it changes: a message deleted
// by its sender is no hit, and an edited one is found and shown by its newest text, as its
// conversation shows it.
class Revisions {
 public:
  void note(const messenger_app::face::SealedMessage& row, Revision revision) {
    Key key{row.chat_index, row.direction, row.author, revision.target};
    // A deletion stands whatever came after it; of the edits, the newest, which came first.
    if (!revision.text)
      latest_.insert_or_assign(std::move(key), std::move(revision));
    else
      latest_.emplace(std::move(key), std::move(revision));
  }
  // The newest revision of `row`'s message whose sender's id is `cid`, if any.
  const Revision* of(const messenger_app::face::SealedMessage& row, const std::string& cid) const {
    auto found = latest_.find(Key{row.chat_index, row.direction, row.author, cid});
    return found == latest_.end() ? nullptr : &found->second;
  }

 private:
  using Key = std::tuple<size_t, std::string, std::string, std::string>;
  std::map<Key, Revision> latest_;
};

// Appends the hits of the snapshot's batch until the result holds kSearchMaxHits; false as
// soon as a check finds the generation taken by a newer search. Opening a body touches no store,
// so it runs without the state lock.
bool examine_batch(messenger_app::face::Texts& texts, const SearchSnapshot& snapshot,
                   const base::Secret<32>& history_key, std::string_view needle,
                   uint64_t generation, Revisions& revisions, std::vector<SearchHit>& hits) {
  for (size_t i = 0; i < snapshot.rows.size() && hits.size() < kSearchMaxHits; ++i) {
    if (i % kSearchCheckEvery == 0 && SEARCH_GENERATION.load() != generation) return false;
    const messenger_app::face::SealedMessage& row = snapshot.rows[i];
    const std::optional<std::string> opened = texts.open_message_body(history_key, row.sealed_body);
    if (!opened) continue;
    const std::string& body = *opened;
    if (auto revision = revision_of(body)) {
      revisions.note(row, std::move(*revision));
      continue;
    }
    std::optional<std::string> text = searchable_text(body);
    if (!text) continue;
    const Revision* revised = nullptr;
    if (auto cid = sender_message_id(body)) revised = revisions.of(row, *cid);
    if (revised && !revised->text) continue;
    if (revised) text = revised->text;
    if (lower_case(*text).find(needle) == std::string::npos) continue;
    hits.push_back(
        SearchHit{.chat_id = snapshot.chat_ids[row.chat_index],
                  .display_name = snapshot.display_names[row.chat_index],
                  .snippet = first_chars(revised ? *text : preview_text(body), kSnippetChars),
                  .timestamp = row.timestamp});
  }
  return true;
}

}  // namespace

base::Result<SearchSnapshot, std::string> search_snapshot(Backend& backend) {
  messenger_app::face::Profile& db = *backend.db;
  auto chats = backend.face().texts().searchable_chats(db);
  if (!chats) return refuse(chats.error());
  SearchSnapshot snapshot;
  for (std::string& chat_id : *chats) {
    snapshot.display_names.push_back(
        backend.face().contacts().contact_names(db, chat_id).display_name);
    snapshot.chat_ids.push_back(std::move(chat_id));
  }
  return snapshot;
}

base::Result<void, std::string> search_rows(messenger_app::face::Texts& texts,
                                            messenger_app::face::Profile& db,
                                            SearchSnapshot& snapshot,
                                            std::optional<messenger_app::face::SearchCursor> cursor,
                                            size_t limit) {
  snapshot.rows = TRY(worded(texts.recent_messages(db, snapshot.chat_ids, cursor, limit)));
  snapshot.more = snapshot.rows.size() == limit;
  if (!snapshot.rows.empty()) snapshot.cursor = snapshot.rows.back().place;
  return base::ok();
}

base::Result<std::vector<SearchHit>, std::string> search_messages_counted(
    AppState& state, messenger_app::face::Texts& texts, const base::Secret<32>& history_key,
    std::string_view needle,
    uint64_t generation, SearchSnapshot& snapshot, const SearchBatchRead& batch_read) {
  std::vector<SearchHit> hits;
  Revisions revisions;
  size_t examined = 0;
  for (size_t batch = 0;; ++batch) {
    if (batch_read) batch_read(batch);
    if (!examine_batch(texts, snapshot, history_key, needle, generation, revisions, hits))
      return refusal(kSearchSuperseded);
    if (hits.size() >= kSearchMaxHits || !snapshot.more) return hits;
    examined += snapshot.rows.size();
    if (examined >= kSearchMaxExamined) return hits;

    auto backend = state.lock();
    if (!backend->db) return refusal("locked");
    // Another profile or identity unlocked meanwhile: its messages are not this search's.
    if (!backend->history_key || !(*backend->history_key == history_key))
      return refusal(kSearchSuperseded);
    const size_t limit = std::min(kSearchBatchRows, kSearchMaxExamined - examined);
    if (auto read = search_rows(texts, *backend->db, snapshot, snapshot.cursor, limit); !read)
      return base::fail(std::move(read).error());
  }
}

base::Result<std::vector<SearchHit>, std::string> search_messages_in(
    AppState& state, std::string_view query, const SearchBatchRead& batch_read) {
  const std::string text = base::lossy_utf8(query);
  const std::string needle = lower_case(base::trim(text));
  if (base::char_count(needle) < kSearchMinNeedleChars) return std::vector<SearchHit>();
  const uint64_t generation = SEARCH_GENERATION.fetch_add(1) + 1;

  base::Secret<32> history_key;
  SearchSnapshot snapshot;
  messenger_app::face::Texts* texts = nullptr;
  {
    auto backend = state.lock();
    if (!backend->db || !backend->history_key) return refusal("locked");
    history_key = backend->history_key->clone();
    texts = &backend->face().texts();
    snapshot = TRY(search_snapshot(*backend));
    TRY(search_rows(*texts, *backend->db, snapshot, std::nullopt, kSearchBatchRows));
  }
  return search_messages_counted(state, *texts, history_key, needle, generation, snapshot,
                                 batch_read);
}

base::Result<std::vector<SearchHit>, std::string> search_messages(const AppHandle& app,
                                                                  std::string_view query) {
  auto answer = app.run_blocking([state = app.state<AppState>(), query = std::string(query)] {
    return search_messages_in(*state, query);
  });
  if (!answer) return base::fail(std::move(answer.error().what));
  return std::move(answer).value();
}

}  // namespace app_lib
