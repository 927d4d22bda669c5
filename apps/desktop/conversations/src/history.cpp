#include "app_lib/conversations/history.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <thread>

#include "app_lib/app_state.h"
#include "app_lib/conversations/attachments.h"
#include "base/utf8.h"
#include "blocking_pool.h"
#include "messenger_app/face/texts.h"

namespace app_lib {
namespace {

namespace store = messenger_store;
using Rows = std::span<const store::ChatMessageRow>;

constexpr std::string_view kGroupChatPrefix = "group:";

std::string decode_body(const base::Secret<32>& key, const store::ChatMessageRow& row) {
  auto plain = messenger_app::messaging::decrypt_history(key, row.encrypted_body_blob);
  if (!plain) return std::string(kUnreadableBody);
  return base::lossy_utf8(base::as_text(plain->view()));
}

void decode_into(const base::Secret<32>& key, Rows rows, std::span<std::string> bodies) {
  for (size_t i = 0; i < rows.size(); ++i) bodies[i] = decode_body(key, rows[i]);
}

// The decoding threads of a plan of more than one thread, each writing its chunk's bodies and,
// should it fail, its failure. A thread that cannot start throws here; the ones already
// started are joined as the vector unwinds.
std::vector<std::jthread> start_decoding(const base::Secret<32>& key, Rows rows,
                                         std::span<std::string> bodies, DecodePlan plan,
                                         std::span<std::exception_ptr> failures) {
  std::vector<std::jthread> threads;
  if (plan.threads <= 1) return threads;
  threads.reserve(plan.threads);
  for (size_t t = 0, start = 0; start < rows.size(); ++t, start += plan.chunk) {
    const size_t count = std::min(plan.chunk, rows.size() - start);
    threads.emplace_back([&key, failure = &failures[t], chunk = rows.subspan(start, count),
                          out = bodies.subspan(start, count)] {
      try {
        decode_into(key, chunk, out);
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

RowFacts read_facts(messenger_app::face::Session& face, messenger_app::face::Profile& db, Rows rows,
                    bool group, const HistoryDecoding& decoding) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row.message_id);
  RowFacts facts{.reasons = face.texts().outgoing_reasons(db, ids)};
  if (group) {
    messenger_app::face::Groups& groups = face.groups();
    facts.authors = groups.message_authors(db, ids);
    facts.marks = groups.message_key_marks(
        db, ids,
        decoding.own_pin_disagrees ? decoding.own_pin_disagrees : groups.own_pin_disagrees());
  }
  return facts;
}

template <class T>
std::optional<T> found_in(const std::map<std::string, T>& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

base::Result<std::vector<ChatMessage>, std::string> decoded(
    Backend& backend, std::string_view chat_id,
    store::Result<std::vector<store::ChatMessageRow>> rows, const HistoryDecoding& decoding) {
  if (!rows) return base::fail(store::display(rows.error()));
  return decode_message_rows(backend.face(), *backend.db, *backend.history_key, chat_id,
                             attachments_dir(backend), *rows, decoding);
}

}  // namespace

DecodePlan decode_plan(size_t rows, size_t parallelism) {
  const size_t wanted = std::min(rows / kRowsPerDecodingThread, parallelism);
  if (wanted <= 1) return {.threads = 1, .chunk = rows};
  const size_t threads = std::min(wanted, kMaxDecodingThreads);
  return {.threads = threads, .chunk = (rows + threads - 1) / threads};
}

HistoryDecoding program_decoding() { return {.parallelism = 0}; }

std::vector<ChatMessage> decode_message_rows(messenger_app::face::Session& face,
                                             messenger_app::face::Profile& db,
                                             const base::Secret<32>& history_key,
                                             std::string_view chat_id,
                                             const std::filesystem::path& attachments_dir,
                                             Rows rows, const HistoryDecoding& decoding) {
  const bool group = chat_id.starts_with(kGroupChatPrefix);
  size_t parallelism = decoding.parallelism;
  if (parallelism == 0) parallelism = std::max(1u, std::thread::hardware_concurrency());
  const DecodePlan plan = decode_plan(rows.size(), parallelism);

  // The store is read on this thread while the decoding threads, which never touch it, run.
  std::vector<std::string> bodies(rows.size());
  std::vector<std::exception_ptr> failures(plan.threads);
  RowFacts facts;
  {
    std::vector<std::jthread> threads = start_decoding(history_key, rows, bodies, plan, failures);
    facts = read_facts(face, db, rows, group, decoding);
    if (threads.empty()) decode_into(history_key, rows, bodies);
    for (auto& thread : threads) thread.join();
  }
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);

  std::vector<ChatMessage> messages;
  messages.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    ChatMessage message{
        .message_id = row.message_id,
        .direction = row.direction,
        .status = row.status,
        .timestamp = row.timestamp_bucket,
        .reason = found_in(facts.reasons, row.message_id),
        .author_key = found_in(facts.marks, row.message_id),
        .att_path = sent_attachment_path(face.texts(), attachments_dir, row.direction, bodies[i])};
    if (group && row.direction == "in")
      message.author = found_in(facts.authors, row.message_id).value_or("");
    message.body = std::move(bodies[i]);
    messages.push_back(std::move(message));
  }
  return messages;
}

base::Result<std::vector<ChatMessage>, std::string> list_messages_in(
    Backend& backend, std::string_view chat_id, const HistoryDecoding& decoding) {
  if (!backend.db || !backend.history_key) return base::fail(std::string("locked"));
  return decoded(backend, chat_id, store::list_chat_messages(store_of(*backend.db), chat_id),
                 decoding);
}

base::Result<std::vector<ChatMessage>, std::string> list_messages_page_in(
    Backend& backend, std::string_view chat_id, const std::optional<std::string>& before,
    uint64_t limit, const HistoryDecoding& decoding) {
  if (!backend.db || !backend.history_key) return base::fail(std::string("locked"));
  const size_t page = size_t(std::min<uint64_t>(limit, store::kMaxHistoryPage));
  std::optional<std::string_view> cursor;
  if (before) cursor = *before;
  return decoded(backend, chat_id,
                 store::list_chat_messages_page(store_of(*backend.db), chat_id, cursor, page),
                 decoding);
}

base::Result<std::vector<ChatMessage>, std::string> list_messages_by_id_in(
    Backend& backend, std::string_view chat_id, std::span<const std::string> message_ids,
    const HistoryDecoding& decoding) {
  if (!backend.db || !backend.history_key) return base::fail(std::string("locked"));
  std::vector<store::ChatMessageRow> rows;
  std::set<std::string_view> taken;
  for (const std::string& id : message_ids) {
    if (!taken.insert(id).second) continue;
    auto row = store::chat_message_in(store_of(*backend.db), chat_id, id);
    if (!row) return base::fail(store::display(row.error()));
    if (*row) rows.push_back(std::move(**row));
  }
  return decoded(backend, chat_id, std::move(rows), decoding);
}

base::Result<std::vector<ChatMessage>, std::string> list_messages(
    const AppHandle& app, std::string_view chat_id, const std::optional<uint64_t>& limit,
    const std::optional<std::string>& before) {
  return locked_on_blocking_pool(app,
                                 [chat = std::string(chat_id), limit, before](Backend& backend) {
                                   if (limit)
                                     return list_messages_page_in(backend, chat, before, *limit);
                                   return list_messages_in(backend, chat);
                                 });
}

}  // namespace app_lib
