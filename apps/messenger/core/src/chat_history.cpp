/*
 * Turns stored chat rows into the messages the desktop shows, decrypting bodies in parallel once a
 * history is large enough. Control runs from history_of_rows through messages_of to
 * open_history_bodies, which splits the rows by decode_plan, and the bodies and store facts are
 * then joined row by row. The opening threads share no lock: each writes to its own slice of the
 * bodies and its own failure slot. Store reads stay on the calling thread, in the callback that
 * runs while the others decrypt.
 */
#include "chat_history.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "base/utf8.h"
#include "messenger_app/core/families.h"
#include "messenger_app/messaging/history.h"
#include "messenger_store/chat_ids.h"

namespace messenger_app::face {
// Named, not unnamed: the families' sources share one unity unit.
namespace chat_history {

namespace store = messenger_store;
using Rows = std::span<const store::ChatMessageRow>;

std::string open_body(const HistoryKey& key, const store::ChatMessageRow& row) {
  auto plain = messaging::decrypt_history(key, row.encrypted_body_blob);
  if (!plain) return std::string(kUnreadableBody);
  return base::lossy_utf8(base::as_text(plain->view()));
}

// Needs `bodies` to be at least as long as `rows`; body i belongs to row i, which keeps the order
// whichever thread does the work.
void open_into(const HistoryKey& key, Rows rows, std::span<std::string> bodies) {
  for (size_t i = 0; i < rows.size(); ++i) bodies[i] = open_body(key, rows[i]);
}

// The opening threads of a plan of more than one thread, each writing its chunk's bodies and,
// should it fail, its failure. A thread that cannot start throws here; the ones already
// started are joined as the vector unwinds.
std::vector<std::jthread> start_opening(const HistoryKey& key, Rows rows,
                                        std::span<std::string> bodies, DecodePlan plan,
                                        std::span<std::exception_ptr> failures) {
  std::vector<std::jthread> threads;
  if (plan.threads <= 1) return threads;
  threads.reserve(plan.threads);
  // The chunk size is rounded up, so there are never more chunks than plan.threads and failures[t]
  // stays in range.
  for (size_t t = 0, start = 0; start < rows.size(); ++t, start += plan.chunk) {
    const size_t count = std::min(plan.chunk, rows.size() - start);
    // The spans are copied, but the key, the rows, the bodies and the failure slot belong to the
    // caller and must outlive the thread.
    threads.emplace_back([&key, failure = &failures[t], chunk = rows.subspan(start, count),
                          out = bodies.subspan(start, count)] {
      // An exception leaving a thread's function would end the process, so it is stored for the
      // calling thread to rethrow.
      try {
        open_into(key, chunk, out);
      } catch (...) {
        *failure = std::current_exception();
      }
    });
  }
  return threads;
}

// What the store keeps beside the rows, read once for all of them.
struct RowFacts {
  std::map<std::string, std::string> reasons, authors, marks;
};

RowFacts read_facts(Profile& profile, Rows rows, bool group, const HistoryDecoding& decoding) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row.message_id);
  RowFacts facts{.reasons = core_texts().outgoing_reasons(profile, ids)};
  if (group) {
    Groups& groups = core_groups();
    facts.authors = groups.message_authors(profile, ids);
    facts.marks = groups.message_key_marks(
        profile, ids,
        decoding.own_pin_disagrees ? decoding.own_pin_disagrees : groups.own_pin_disagrees());
  }
  return facts;
}

// Tells a missing entry (nullopt) from one stored as an empty string.
std::optional<std::string> found_in(const std::map<std::string, std::string>& map,
                                    const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::vector<HistoryMessage> messages_of(Profile& profile, const HistoryKey& history_key,
                                        std::string_view chat_id, Rows rows,
                                        const HistoryDecoding& decoding) {
  const bool group = store::chat_kind(chat_id) == store::ChatKind::Group;
  RowFacts facts;
  // The callback fills `facts` before this call returns, so the loop below can read both without
  // further waiting.
  std::vector<std::string> bodies =
      open_history_bodies(history_key, rows, decoding.parallelism,
                          [&] { facts = read_facts(profile, rows, group, decoding); });
  std::vector<HistoryMessage> messages;
  messages.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    HistoryMessage message{.message_id = row.message_id,
                           .direction = row.direction,
                           .status = row.status,
                           .body = std::move(bodies[i]),
                           .timestamp = row.timestamp_bucket,
                           .reason = found_in(facts.reasons, row.message_id),
                           .author_key = found_in(facts.marks, row.message_id)};
    // An incoming group message always gets an author, empty when none is recorded; for other
    // messages the field is left unset.
    if (group && row.direction == "in")
      message.author = found_in(facts.authors, row.message_id).value_or("");
    messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace chat_history

// 1,999 rows give a wanted count of 1 and stay on the calling thread. 9,001 rows with a
// parallelism of 8 want 8, are capped at 4 threads and get chunks of 2,251, the last holding
// 2,248. Rounding down to 2,250 would leave one row for a fifth chunk.
DecodePlan decode_plan(size_t rows, size_t parallelism) {
  const size_t wanted = std::min(rows / kRowsPerDecodingThread, parallelism);
  if (wanted <= 1) return {.threads = 1, .chunk = rows};
  const size_t threads = std::min(wanted, kMaxDecodingThreads);
  return {.threads = threads, .chunk = (rows + threads - 1) / threads};
}

std::vector<std::string> open_history_bodies(const HistoryKey& history_key,
                                             std::span<const messenger_store::ChatMessageRow> rows,
                                             size_t parallelism,
                                             const std::function<void()>& meanwhile) {
  using namespace chat_history;
  if (parallelism == 0) parallelism = std::max(1u, std::thread::hardware_concurrency());
  const DecodePlan plan = decode_plan(rows.size(), parallelism);
  // Both vectors are declared outside the block below, so they outlive the threads writing to them
  // even when `meanwhile` throws and the threads are joined in unwinding.
  std::vector<std::string> bodies(rows.size());
  std::vector<std::exception_ptr> failures(plan.threads);
  {
    std::vector<std::jthread> threads = start_opening(history_key, rows, bodies, plan, failures);
    if (meanwhile) meanwhile();
    // No threads means a plan of one: the bodies are opened here, after `meanwhile` has finished.
    if (threads.empty()) open_into(history_key, rows, bodies);
    for (auto& thread : threads) thread.join();
  }
  // Read only after every join. The earliest chunk's failure wins and later ones are dropped.
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return bodies;
}

messenger_store::Result<std::vector<messenger_store::ChatMessageRow>> chat_rows_by_id(
    messenger_store::EncryptedDb& db, std::string_view chat_id,
    std::span<const std::string> message_ids) {
  std::vector<messenger_store::ChatMessageRow> rows;
  // Holds views into `message_ids`, whose strings stay in place for the whole call.
  std::set<std::string_view> taken;
  for (const std::string& id : message_ids) {
    if (!taken.insert(id).second) continue;
    // An id without a row in this chat is skipped, while a store failure ends the call and
    // discards the rows gathered so far.
    if (auto row = TRY(messenger_store::chat_message_in(db, chat_id, id)))
      rows.push_back(std::move(*row));
  }
  return rows;
}

base::Result<std::vector<HistoryMessage>, Error> history_of_rows(
    Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
    messenger_store::Result<std::vector<messenger_store::ChatMessageRow>> rows,
    const HistoryDecoding& decoding) {
  if (!rows)
    return base::fail(
        Error{.kind = TextsError::Store, .detail = messenger_store::display(rows.error())});
  // No exception leaves the core: a thread that could not start, or failed, fails the call.
  try {
    return chat_history::messages_of(profile, history_key, chat_id, *rows, decoding);
  } catch (const std::exception& failure) {
    return base::fail(Error{.kind = TextsError::Refused, .detail = failure.what()});
  }
}

}  // namespace messenger_app::face
