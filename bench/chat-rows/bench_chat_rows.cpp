// A chat-list row over a real SQLCipher profile, as the chat list draws it on every refresh:
// one profile whose chat holds 1,000 unread messages and one whose chat holds 50,000 (each with
// as many sent messages among them), each row listed several times, p50 of each; then the first
// "mark read" of each. Prints both and whether the row of 50,000 unread costs at most three
// times the row of 1,000. The profiles are files under TMPDIR, removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app_lib/app_state.h"
#include "app_lib/conversations/chat_list.h"
#include "app_lib/testing/unlock_steps_fake.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/chats.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 9;
constexpr int kPerTransaction = 1000;
constexpr int kFew = 1'000;
constexpr int kMany = 50'000;
const std::string kChat = "inbox-5f0c3a9e7d2b41c8a6e09f3b7d1c2e4a";

// A profile with one chat of `unread` received messages, none read, and as many sent ones
// between them.
class Profile {
 public:
  explicit Profile(int unread)
      : state_(std::make_shared<app_lib::AppState>(root_.path(), root_.path(),
                                                   std::vector<std::filesystem::path>{}, keystore_,
                                                   services_.session(), services_)) {
    auto backend = state_->lock();
    backend->db.emplace(MUST(messenger_store::EncryptedDb::open(
        root_.path() / "messenger.db", messenger_app::testing::test_key(7))));
    backend->history_key.emplace(messenger_app::testing::test_key(3));
    auto& db = *backend->db;
    MUST(messenger_store::put_chat_thread(db, kChat, kChat, "Verified"));
    const base::Bytes body = messenger_app::messaging::encrypt_history(
        *backend->history_key, base::as_bytes(std::string_view("сообщение беседы")));
    for (int start = 0; start < 2 * unread; start += kPerTransaction) {
      auto tx = MUST(db.immediate_tx());
      for (int i = start; i < std::min(2 * unread, start + kPerTransaction); ++i) {
        const std::string id = "m" + std::to_string(i);
        MUST(messenger_store::put_chat_message(db, {.message_id = id,
                                                    .chat_id = kChat,
                                                    .direction = i % 2 ? "in" : "out",
                                                    .status = "Fetched",
                                                    .body = body,
                                                    .message_time_ms = 1'700'000'000'000 + i}));
      }
      MUST(tx.commit());
    }
  }

  // Microseconds to list the chat's row, and the unread count it shows.
  std::pair<double, int64_t> list_row() {
    auto backend = state_->lock();
    auto started = Clock::now();
    auto rows = app_lib::list_chats_in(*backend);
    double micros = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    if (!rows || rows->size() != 1) std::abort();
    return {micros, rows->front().unread};
  }

  double mark_read() {
    auto backend = state_->lock();
    auto started = Clock::now();
    if (!app_lib::mark_read_in(*backend, kChat)) std::abort();
    return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
  }

 private:
  messenger_app::testing::TempDir root_;
  messenger_app::testing::MemoryKeystore keystore_;
  app_lib::testing::RecordingUnlockSteps services_;
  std::shared_ptr<app_lib::AppState> state_;
};

double p50(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
  Profile few(kFew);
  Profile many(kMany);
  // In turns, so that a drift of the machine's load weighs on both alike.
  std::vector<double> few_rows, many_rows;
  for (int round = 0; round < kRounds; ++round) {
    auto [few_micros, few_unread] = few.list_row();
    auto [many_micros, many_unread] = many.list_row();
    if (few_unread != kFew || many_unread != kMany) {
      std::fprintf(stderr, "unread counts %lld and %lld\n", static_cast<long long>(few_unread),
                   static_cast<long long>(many_unread));
      return 1;
    }
    few_rows.push_back(few_micros);
    many_rows.push_back(many_micros);
  }
  const double few_p50 = p50(few_rows), many_p50 = p50(many_rows);
  std::printf("chat-list row, %6d unread: p50 %8.0f us\n", kFew, few_p50);
  std::printf("chat-list row, %6d unread: p50 %8.0f us\n", kMany, many_p50);
  std::printf("first mark read, %6d unread: %8.0f us\n", kFew, few.mark_read());
  std::printf("first mark read, %6d unread: %8.0f us\n", kMany, many.mark_read());
  const double ratio = many_p50 / few_p50;
  std::printf("ratio row of %d unread / row of %d: %.2fx (goal at most 3x)\n", kMany, kFew, ratio);
  return 0;
}
