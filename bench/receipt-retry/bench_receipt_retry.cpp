// The revival pass that runs after every relay write and poll, over a profile whose contacts
// have nothing waiting: ack_retry_mailbox_available next to the bare reads it cannot avoid
// (the contact list and one retry value per contact) in the same run, on a real SQLCipher
// profile file. A pass that resolved a swarm or wrote for such contacts would stand apart.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_store/contacts.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/kv.h"

namespace {

namespace rr = messenger_app::messaging::receipt_retry;
using messenger_store::EncryptedDb;

constexpr uint64_t kNow = 1'700'000'000;

class Profile {
 public:
  explicit Profile(int contacts) {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-retry-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    std::array<uint8_t, 32> raw;
    raw.fill(0x42);
    db_.emplace(MUST(EncryptedDb::open(dir_ / "messenger.db", base::Secret<32>(raw))));
    // A relay source, so a pass that resolved swarms would pay for it.
    MUST(messenger_app::relay_bootstrap::set_self_host_relay(*db_, "http://127.0.0.1:7000"));
    auto tx = MUST(db_->immediate_tx());
    for (int i = 0; i < contacts; ++i) {
      std::string id = "contact-" + std::to_string(i);
      MUST(messenger_store::put_crypto_contact(*db_, id, std::nullopt, base::Bytes(64, 7),
                                               "Verified"));
      MUST(messenger_store::put_blob(*db_, "mb:" + id, base::as_bytes("mb-" + id)));
      MUST(rr::save(*db_, id, {}));
    }
    MUST(tx.commit());
  }
  ~Profile() {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  EncryptedDb& db() { return *db_; }

 private:
  std::filesystem::path dir_;
  std::optional<EncryptedDb> db_;
};

Profile& profile(int contacts) {
  static std::map<int, std::unique_ptr<Profile>> profiles;
  auto& slot = profiles[contacts];
  if (!slot) slot = std::make_unique<Profile>(contacts);
  return *slot;
}

void BM_MailboxAvailable(benchmark::State& state) {
  auto& db = profile(int(state.range(0))).db();
  for (auto _ : state)
    rr::ack_retry_mailbox_available(db, "mb-someone", "http://127.0.0.1:7000", kNow);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BareReads(benchmark::State& state) {
  auto& db = profile(int(state.range(0))).db();
  for (auto _ : state) {
    auto contacts = MUST(messenger_store::list_crypto_contacts(db));
    for (const auto& contact : contacts)
      benchmark::DoNotOptimize(messenger_store::get_blob(db, rr::retry_key(contact.contact_id)));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_BareReads)->Arg(10)->Arg(100)->Arg(1'000);
BENCHMARK(BM_MailboxAvailable)->Arg(10)->Arg(100)->Arg(1'000);

}  // namespace

BENCHMARK_MAIN();
