// Chat history in a real SQLCipher profile file: storing 100,000 messages (in transactions of
// 1,000, and one durable commit per message), rewriting them in place, walking the whole
// history back page by page, and the newest-first merge of several chats used by search.
// Rates are per wall-clock second: the commits wait on the disk, not the processor.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "messenger_store/chats.h"
#include "messenger_store/encrypted_db.h"

namespace {

using messenger_store::EncryptedDb;

constexpr int kMessages = 100'000;
constexpr int kPerTransaction = 1'000;
constexpr size_t kBodySize = 256;  // a sealed short text: nonce, ciphertext, tag

class ProfileFile {
 public:
  ProfileFile() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bench-profile-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    std::array<uint8_t, 32> raw;
    raw.fill(0x42);
    db_.emplace(MUST(EncryptedDb::open(dir_ / "messenger.db", base::Secret<32>(raw))));
  }
  ~ProfileFile() {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  EncryptedDb& db() { return *db_; }

 private:
  std::filesystem::path dir_;
  std::optional<EncryptedDb> db_;
};

std::string message_id(int chat, int i) {
  return "c" + std::to_string(chat) + "-m" + std::to_string(i);
}

// Stores `count` messages of chat `chat`, `per_transaction` to a commit (1: autocommit).
bool store_messages(EncryptedDb& db, int chat, int count, int per_transaction,
                    std::string_view status = "Acked") {
  const base::Bytes body(kBodySize, 0xb0);
  std::string chat_id = "chat-" + std::to_string(chat);
  for (int start = 0; start < count; start += per_transaction) {
    std::optional<messenger_store::TxScope> scope;
    if (per_transaction > 1) {
      auto begun = db.immediate_tx();
      if (!begun) return false;
      scope.emplace(std::move(begun).value());
    }
    for (int i = start; i < std::min(count, start + per_transaction); ++i) {
      std::string id = message_id(chat, i);
      auto put = messenger_store::put_chat_message(
          db, messenger_store::NewChatMessage{.message_id = id,
                                              .chat_id = chat_id,
                                              .direction = i % 2 ? "in" : "out",
                                              .status = status,
                                              .body = body,
                                              .message_time_ms = 1'700'000'000'000 + i});
      if (!put) return false;
    }
    if (scope && !scope->commit()) return false;
  }
  return true;
}

void insert_batched(benchmark::State& state) {
  for (auto _ : state) {
    ProfileFile file;
    if (!store_messages(file.db(), 0, kMessages, kPerTransaction)) state.SkipWithError("put");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void insert_autocommit(benchmark::State& state) {
  const int count = int(state.range(0));
  for (auto _ : state) {
    ProfileFile file;
    if (!store_messages(file.db(), 0, count, 1)) state.SkipWithError("put");
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Re-putting every message takes the UPDATE path of the upsert.
void rewrite_batched(benchmark::State& state) {
  ProfileFile file;
  if (!store_messages(file.db(), 0, kMessages, kPerTransaction)) state.SkipWithError("put");
  for (auto _ : state) {
    if (!store_messages(file.db(), 0, kMessages, kPerTransaction, "Expired")) {
      state.SkipWithError("rewrite");
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// From the newest page back to the first, each page asked for with the oldest id of the last.
void page_whole_history(benchmark::State& state) {
  const size_t page_size = size_t(state.range(0));
  ProfileFile file;
  if (!store_messages(file.db(), 0, kMessages, kPerTransaction)) state.SkipWithError("put");
  int64_t pages = 0;
  for (auto _ : state) {
    std::optional<std::string> cursor;
    size_t rows = 0;
    while (true) {
      auto page = messenger_store::list_chat_messages_page(file.db(), "chat-0", cursor, page_size);
      if (!page) {
        state.SkipWithError("page");
        break;
      }
      if (page->empty()) break;
      rows += page->size();
      ++pages;
      cursor = page->front().message_id;
    }
    if (rows != size_t(kMessages)) state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.counters["pages"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}

// Ten chats of 10,000 messages merged newest first, 50 results an answer, to the end.
void recent_bodies_merge(benchmark::State& state) {
  constexpr int kChats = 10;
  constexpr size_t kLimit = 50;
  ProfileFile file;
  std::vector<std::string> chats;
  for (int chat = 0; chat < kChats; ++chat) {
    if (!store_messages(file.db(), chat, kMessages / kChats, kPerTransaction)) {
      state.SkipWithError("put");
    }
    chats.push_back("chat-" + std::to_string(chat));
  }
  for (auto _ : state) {
    std::optional<messenger_store::HistoryCursor> cursor;
    size_t rows = 0;
    while (true) {
      auto answer = messenger_store::list_recent_message_bodies(file.db(), chats, cursor, kLimit);
      if (!answer) {
        state.SkipWithError("merge");
        break;
      }
      rows += answer->size();
      if (answer->size() < kLimit) break;
      cursor = messenger_store::HistoryCursor{answer->back().created_at, answer->back().rowid};
    }
    if (rows != size_t(kMessages)) state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(insert_batched)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(insert_autocommit)
    ->Arg(2'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(rewrite_batched)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(page_whole_history)
    ->Arg(50)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(recent_bodies_merge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
