// The chat list over real SQLCipher profiles, as every refresh pass lists it. First the depth of
// one chat: one profile whose chat holds 1,000 unread messages and one whose chat holds 50,000
// (each with as many sent messages among them), each row listed several times, p50 of each; then
// the first "mark read" of each; goal: the row of 50,000 unread at most three times the row of
// 1,000. Then the breadth of the list: a profile of 50 chats and one of 2,000, each chat with
// its contact (a pinned key, a name, for some an alias, an avatar and a read mark) and a few
// messages both ways, some of them requests, listed in turns, p50 per chat; goals: at most
// 25 us per chat at 2,000 chats and at most 1.2 times the 50-chat cost per chat. The profiles
// are files under TMPDIR, removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app_lib/app_state.h"
#include "app_lib/conversations/chat_list.h"
#include "app_lib/testing/unlock_steps_fake.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"
#include "messenger_store/staging.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 9;
constexpr int kPerTransaction = 1000;
constexpr int kFew = 1'000;
constexpr int kMany = 50'000;
const std::string kChat = "inbox-5f0c3a9e7d2b41c8a6e09f3b7d1c2e4a";

// An open profile as an unlock leaves it.
class Profile {
 public:
  Profile()
      : state_(std::make_shared<app_lib::AppState>(root_.path(), root_.path(),
                                                   std::vector<std::filesystem::path>{}, keystore_,
                                                   services_.session(), services_)) {
    auto backend = state_->lock();
    backend->db.emplace(messenger_app::face::profile_over(MUST(messenger_store::EncryptedDb::open(
        root_.path() / "messenger.db", messenger_app::testing::test_key(7)))));
    backend->history_key.emplace(messenger_app::testing::test_key(3));
  }

  // Microseconds to list the chats, and the rows.
  std::pair<double, std::vector<app_lib::ChatThread>> list() {
    auto backend = state_->lock();
    auto started = Clock::now();
    auto rows = app_lib::list_chats_in(*backend);
    double micros = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    if (!rows) std::abort();
    return {micros, std::move(*rows)};
  }

  // Microseconds to list the only chat's row, and the unread count it shows.
  std::pair<double, int64_t> list_row() {
    auto [micros, rows] = list();
    if (rows.size() != 1) std::abort();
    return {micros, rows.front().unread};
  }

  double mark_read() {
    auto backend = state_->lock();
    auto started = Clock::now();
    if (!app_lib::mark_read_in(*backend, kChat)) std::abort();
    return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
  }

 protected:
  app_lib::Backend& backend() { return *state_->lock(); }

 private:
  messenger_app::testing::TempDir root_;
  messenger_app::testing::MemoryKeystore keystore_;
  app_lib::testing::RecordingUnlockSteps services_;
  std::shared_ptr<app_lib::AppState> state_;
};

// A profile with one chat of `unread` received messages, none read, and as many sent ones
// between them.
class DeepChat : public Profile {
 public:
  explicit DeepChat(int unread) {
    app_lib::Backend& backend = this->backend();
    auto& db = *backend.db;
    MUST(messenger_store::put_chat_thread(store_of(db), kChat, kChat, "Verified"));
    const base::Bytes body = messenger_app::messaging::encrypt_history(
        *backend.history_key, base::as_bytes(std::string_view("сообщение беседы")));
    for (int start = 0; start < 2 * unread; start += kPerTransaction) {
      auto tx = MUST(store_of(db).immediate_tx());
      for (int i = start; i < std::min(2 * unread, start + kPerTransaction); ++i) {
        const std::string id = "m" + std::to_string(i);
        MUST(messenger_store::put_chat_message(store_of(db),
                                               {.message_id = id,
                                                .chat_id = kChat,
                                                .direction = i % 2 ? "in" : "out",
                                                .status = "Fetched",
                                                .body = body,
                                                .message_time_ms = 1'700'000'000'000 + i}));
      }
      MUST(tx.commit());
    }
  }
};

// A profile of `chats` chats as a person who talks with many keeps them: each with its contact,
// whose key is pinned and who sent a profile name, every third with an alias, every other one
// with an avatar and a read mark; four messages each, both ways; every fiftieth chat a request.
class ManyChats : public Profile {
 public:
  explicit ManyChats(int chats) {
    app_lib::Backend& backend = this->backend();
    auto& db = *backend.db;
    auto tx = MUST(store_of(db).immediate_tx());
    for (int c = 0; c < chats; ++c) {
      const std::string id = "inbox-" + std::to_string(1'000'000 + c);
      const bool request = c % 50 == 49;
      const std::string trust = request ? "PendingInbound" : "Verified";
      const std::string pin = R"({"ed25519_b64":"AAAA","curve25519_b64":"key)" +
                              std::to_string(c) + R"("})";
      MUST(messenger_store::put_crypto_contact(store_of(db), id, std::nullopt, base::as_bytes(pin),
                                               trust));
      MUST(messenger_store::put_chat_thread(store_of(db), id, id, trust));
      auto put = [&](std::string prefix, std::string value) {
        MUST(messenger_store::put_blob(store_of(db), prefix + id, base::as_bytes(value)));
      };
      put("cprof_name:", "Собеседник " + std::to_string(c));
      put("mb:", "mb-" + id);
      if (c % 3 == 0) put("calias:", "Друг " + std::to_string(c));
      if (c % 2 == 0) {
        put("cprof_img:", "data:image/png;base64," + std::string(200, 'A'));
      }
      for (int m = 0; m < 4; ++m) {
        const base::Bytes body = messenger_app::messaging::encrypt_history(
            *backend.history_key, base::as_bytes("сообщение " + std::to_string(m) + " беседы"));
        MUST(messenger_store::put_chat_message(store_of(db),
                                               {.message_id = id + "-" + std::to_string(m),
                                                .chat_id = id,
                                                .direction = m % 2 ? "in" : "out",
                                                .status = "Fetched",
                                                .body = body,
                                                .message_time_ms = 1'700'000'000'000 + m}));
      }
      // Read up to the second message, as "mark read" leaves it: the mark and the count beside.
      if (c % 2 == 0) {
        constexpr int64_t kMark = 1'700'000'000'000 + 2;
        put("read:", std::to_string(kMark));
        MUST(messenger_store::keep_unread_from(store_of(db), id, kMark));
      }
    }
    MUST(tx.commit());
  }
};

double p50(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The deep chats: the row of one chat whatever its unread count.
void deep_chats() {
  DeepChat few(kFew);
  DeepChat many(kMany);
  // In turns, so that a drift of the machine's load weighs on both alike.
  std::vector<double> few_rows, many_rows;
  for (int round = 0; round < kRounds; ++round) {
    auto [few_micros, few_unread] = few.list_row();
    auto [many_micros, many_unread] = many.list_row();
    if (few_unread != kFew || many_unread != kMany) {
      std::fprintf(stderr, "unread counts %lld and %lld\n", static_cast<long long>(few_unread),
                   static_cast<long long>(many_unread));
      std::exit(1);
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
}

// The long list: the cost per chat of a pass over 2,000 chats against one over 50.
void many_chats() {
  constexpr int kFewChats = 50, kManyChats = 2'000;
  ManyChats few(kFewChats);
  ManyChats many(kManyChats);
  std::vector<double> few_passes, many_passes;
  for (int round = 0; round < kRounds; ++round) {
    auto [few_micros, few_rows] = few.list();
    auto [many_micros, many_rows] = many.list();
    if (few_rows.size() != size_t(kFewChats) || many_rows.size() != size_t(kManyChats) ||
        many_rows.back().preview.empty()) {
      std::fprintf(stderr, "listed %zu and %zu chats\n", few_rows.size(), many_rows.size());
      std::exit(1);
    }
    few_passes.push_back(few_micros / kFewChats);
    many_passes.push_back(many_micros / kManyChats);
  }
  const double few_p50 = p50(few_passes), many_p50 = p50(many_passes);
  std::printf("chat list of %5d chats: p50 %6.1f us per chat\n", kFewChats, few_p50);
  std::printf("chat list of %5d chats: p50 %6.1f us per chat (goal at most 25 us)\n", kManyChats,
              many_p50);
  std::printf("ratio per chat, %d chats / %d: %.2fx (goal at most 1.2x)\n", kManyChats, kFewChats,
              many_p50 / few_p50);
}

}  // namespace

int main() {
  deep_chats();
  many_chats();
  return 0;
}
