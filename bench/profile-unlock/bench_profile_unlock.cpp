// Unlocking a profile whose history holds 1,000 messages and one whose history holds 1,000,000
// (over 500 chats, half of them received), each a real SQLCipher profile under TMPDIR whose key
// the keyring keeps, so that the unlock is the reading back of the store and not the password's
// key derivation; unlocked in turns, p50 of five. Then a byte of the big store's newest page is
// changed: the unlock must refuse it as damaged and leave no side file beside it. Prints both
// unlocks, the whole read of the big file that every unlock once made, and whether the big
// profile unlocks in at most three times the small one's time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/vaultflow/creation.h"
#include "messenger_app/vaultflow/unlock.h"
#include "messenger_store/chats.h"
#include "messenger_store/inspection.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace vaultflow = messenger_app::vaultflow;

constexpr int kRounds = 5;
constexpr int kPerTransaction = 50'000;

double millis_since(Clock::time_point started) {
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

class Profile {
 public:
  Profile(messenger_app::testing::MemoryKeystore& keystore, int messages) : keystore_(keystore) {
    vaultflow::DescriptorInputs inputs;
    inputs.account_kind = "open";
    auto created = MUST(vaultflow::init_profile_full(
        keystore_, dir(), std::nullopt, messenger_vault::container::Network::Mainnet,
        messenger_vault::seed::IdentitySeed(base::Secret<32>::from(std::array<uint8_t, 32>{7})),
        inputs));
    key_.emplace(created.profile_key.clone());
    auto& db = created.db;
    for (int chat = 0; chat < 500; ++chat) {
      const std::string id = "inbox-" + std::to_string(chat);
      MUST(messenger_store::put_chat_thread(db, id, id, "Verified"));
    }
    for (int start = 0; start < messages; start += kPerTransaction) {
      auto tx = MUST(db.immediate_tx());
      auto insert = MUST(db.connection().prepare(
          "WITH RECURSIVE n(i) AS (SELECT ?1 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?2) "
          "INSERT INTO chat_messages(message_id, chat_id, direction, relay_envelope_id, status, "
          "encrypted_body_blob, timestamp_bucket, created_at, updated_at) "
          "SELECT printf('%032x', i), 'inbox-' || (i % 500), "
          "CASE i % 2 WHEN 0 THEN 'in' ELSE 'out' END, NULL, 'Fetched', randomblob(120), "
          "1700000000000 + i * 60000, 1700000000000 + i, 1700000000000 + i FROM n"));
      MUST(insert.bind_int64(1, start));
      MUST(insert.bind_int64(2, std::min(messages, start + kPerTransaction)));
      while (MUST(insert.step())) {
      }
      MUST(tx.commit());
    }
  }

  std::filesystem::path dir() const { return root_.path() / "profile"; }
  std::filesystem::path store() const { return dir() / "messenger.db"; }

  // Milliseconds to unlock, and the refusal's text (empty when it unlocked).
  std::pair<double, std::string> unlock() {
    auto started = Clock::now();
    auto opened = vaultflow::unlock_full(keystore_, dir(), std::nullopt);
    const double millis = millis_since(started);
    return {millis, opened ? std::string() : vaultflow::display(opened.error())};
  }

  // Milliseconds to read the whole file back.
  double read_whole() {
    auto started = Clock::now();
    if (!messenger_store::inspect_store(store(), *key_, UINT64_MAX)) std::abort();
    return millis_since(started);
  }

 private:
  messenger_app::testing::TempDir root_;
  messenger_app::testing::MemoryKeystore& keystore_;
  std::optional<vaultflow::ProfileKey> key_;
};

double p50(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

bool side_file_beside(const std::filesystem::path& store) {
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path side = store;
    side += suffix;
    if (std::filesystem::exists(side)) return true;
  }
  return false;
}

}  // namespace

int main() {
  constexpr int kFew = 1'000, kMany = 1'000'000;
  messenger_app::testing::MemoryKeystore keystore;
  Profile few(keystore, kFew);
  Profile many(keystore, kMany);
  std::vector<double> few_unlocks, many_unlocks;
  for (int round = 0; round < kRounds; ++round) {
    for (auto [profile, samples] : {std::pair{&few, &few_unlocks}, {&many, &many_unlocks}}) {
      auto [millis, refused] = profile->unlock();
      if (!refused.empty()) {
        std::fprintf(stderr, "unlock refused: %s\n", refused.c_str());
        return 1;
      }
      samples->push_back(millis);
    }
  }
  const double few_p50 = p50(few_unlocks), many_p50 = p50(many_unlocks);
  std::printf("unlock, %7d messages (%6.1f MiB): p50 %8.1f ms\n", kFew,
              double(std::filesystem::file_size(few.store())) / (1 << 20), few_p50);
  std::printf("unlock, %7d messages (%6.1f MiB): p50 %8.1f ms\n", kMany,
              double(std::filesystem::file_size(many.store())) / (1 << 20), many_p50);
  std::printf("reading the %d-message file whole: %8.1f ms\n", kMany, many.read_whole());

  base::testing::flip_byte(many.store(), std::filesystem::file_size(many.store()) - 100);
  auto [millis, refused] = many.unlock();
  const bool left_side_file = side_file_beside(many.store());
  std::printf("unlock with its newest page damaged, after %.1f ms: %s%s\n", millis,
              refused.empty() ? "unlocked" : refused.c_str(),
              left_side_file ? "; a side file left" : "; no side file");
  std::printf("ratio unlock of %d messages / of %d: %.2fx (goal at most 3x)\n", kMany, kFew,
              many_p50 / few_p50);
  return !refused.empty() && !left_side_file ? 0 : 1;
}
