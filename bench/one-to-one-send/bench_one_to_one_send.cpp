// One one-to-one send through the whole attempt (cached_send_once with the session in the cache:
// plan, pair-mailbox registration, swarm clients, storage term, sealing, five relay writes with
// receipts, outbox journal and chat row) against five bare enqueue_envelope_v2 calls of a
// request of the same size, over the same five real relays on loopback, both timed inside each
// iteration so that the ratio (counter "ratio", pipeline over bare calls) comes from one run.
// The comparison runs twice: against relays whose stores are on disk (keyed files, as in
// service, where a receipt-carrying enqueue waits for the relay's own flush; the 2x target is
// judged here) and against relays whose stores are in memory (no relay flush at all, so the
// attempt's own durable writes stand out). The profile holds an address book of 200 contacts,
// each with its stored receipt-retry state, as a profile in use does. Then 1,000 texts one after
// another through the send job (cached_send_with), with the sends per second and the time of the
// last hundred over the first hundred (counter "last_over_first"; target at most 1.5: nothing
// may grow with the history).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/one_to_one/cached_send.h"
#include "messenger_app/one_to_one/send_job.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/contacts.h"
#include "messenger_store/encrypted_db.h"
#include "relay_process.h"

namespace {

namespace messaging = messenger_app::messaging;
namespace routing = messenger_app::swarm_routing;
namespace rc = messenger_relay_client;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMailbox = "mb:bob";
const base::Bytes kOwner = {'b', 'o', 'b'};
constexpr size_t kRelays = 5;
constexpr size_t kTextSize = 400;
constexpr int kContacts = 200;

enum class RelayStores { InMemory, OnDisk };

base::Secret<32> key_of(uint8_t fill) {
  std::array<uint8_t, 32> raw;
  raw.fill(fill);
  return base::Secret<32>(raw);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Five relays, profile A with a session to contact B, whose bundle every relay publishes, and
// A's address book.
class Sides {
 public:
  explicit Sides(RelayStores stores = RelayStores::InMemory) {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-send-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    std::vector<routing::testing::RelayEndpoint> entries;
    for (size_t i = 0; i < kRelays; ++i) {
      std::map<std::string, std::string> env;
      if (stores == RelayStores::OnDisk) {
        env = {{"TAVRIN_RELAY_DB", (dir_ / ("relay" + std::to_string(i) + ".db")).string()},
               {"TAVRIN_RELAY_DB_KEY", std::string(64, char('a' + i))},
               {"TAVRIN_RELAY_ALLOW_UNBOUNDED_DB", "1"}};
      }
      auto relay = e2e::start_plain_relay(std::move(env));
      if (!relay) base::fatal("bench: a relay did not start");
      const auto client = MUST(rc::RelayClient::with_transport(relay->base, {}));
      auto entry = routing::testing::endpoint("relay" + std::to_string(i), relay->base);
      entry.relay_pubkey = MUST(base::from_hex(*MUST(client.relay_info()).relay_pubkey));
      entries.push_back(std::move(entry));
      publish_b(client);
      relays_.push_back(std::move(*relay));
    }
    db_.emplace(MUST(messenger_store::EncryptedDb::open(dir_ / "messenger.db", key_of(0x42))));
    MUST(messaging::ensure_device_identity(*db_));
    if (!routing::store_chain_swarm(*db_, routing::testing::fresh_chain_swarm(entries)))
      base::fatal("bench: the swarm was not stored");
    fill_address_book();
    clients_ = messaging::swarm_clients_and_keys(*db_, kMailbox, {}).clients;
    if (!send("m-first")) base::fatal("bench: the first send failed");
  }
  ~Sides() {
    db_.reset();
    relays_.clear();
    std::filesystem::remove_all(dir_);
  }

  // One attempt; true when it came back with a state.
  bool send(const std::string& id) {
    const std::string text(kTextSize, 't');
    return messaging::cached_send_once(*db_, history_key_, {}, cache_,
                                       {.contact_id = "bob",
                                        .contact_mailbox = kMailbox,
                                        .chat_id = "chat-bob",
                                        .message_id = id,
                                        .text = base::as_bytes(text)})
        .has_value();
  }
  // One send job for a text whose row the worker wrote; true when it came back with a state.
  bool job(const std::string& id) {
    const std::string text(kTextSize, 'j');
    return messaging::cached_send_with(*db_, history_key_, {}, cache_,
                                       {.relay_base = "",
                                        .sender_id = "alice",
                                        .message = {.contact_id = "bob",
                                                    .contact_mailbox = kMailbox,
                                                    .chat_id = "chat-bob",
                                                    .message_id = id,
                                                    .text = base::as_bytes(text)}})
        .has_value();
  }
  // Five bare receipt-carrying enqueues of a request as large as the send's.
  void bare(const std::string& id) {
    // A sealed text of this size is its padded size class plus the wrap.
    const auto request = MUST(messaging::enqueue_request_for_sealed(
        *db_, kMailbox, id, base::Bytes(sealed_size(), 0x5a), 3600));
    for (const auto& client : clients_) (void)client.enqueue_envelope_v2(request);
  }

 private:
  // B and 199 others, each with the receipt-retry state that stays once its receipts went out.
  void fill_address_book() {
    auto tx = MUST(db_->immediate_tx());
    for (int i = 0; i < kContacts; ++i) {
      const std::string contact = i == 0 ? "bob" : "contact-" + std::to_string(i);
      MUST(messenger_store::put_crypto_contact(*db_, contact, std::nullopt, {}, "Unverified"));
      MUST(messaging::receipt_retry::save(*db_, contact, {}));
    }
    MUST(tx.commit());
  }
  void publish_b(const rc::RelayClient& client) {
    auto publication = MUST(b_.build_publication(4, 1));
    MUST(publication.attach_envelope_key(b_, b_wrap_.public_key()));
    messenger_relay_protocol::PublishPrekeysRequest publish;
    publish.bundle.mailbox = std::string(kMailbox);
    publish.bundle.bundle_version = 1;
    publish.bundle.generation = 1;
    publish.bundle.signed_prekey_blob = publication.header_blob();
    publish.bundle.signed_prekey_sig = publication.signature_blob();
    publish.bundle.one_time_prekeys = publication.one_time_blobs();
    publish.owner_token = kOwner;
    MUST(client.publish_prekeys(publish));
  }
  size_t sealed_size() {
    if (!sealed_size_) {
      // The size of what the last send wrote, read back from B's mailbox on the first relay.
      auto held = MUST(clients_.front().poll_mailbox({std::string(kMailbox), kOwner, {}, 1}));
      sealed_size_ = held.empty() ? 17000 : held.front().payload.sealed_blob.size();
    }
    return *sealed_size_;
  }

  std::vector<e2e::PlainRelay> relays_;
  messenger_crypto::DeviceIdentity b_ = messenger_crypto::DeviceIdentity::create();
  messenger_crypto::envelope_wrap::WrapSecret b_wrap_ =
      messenger_crypto::envelope_wrap::WrapSecret::generate();
  std::filesystem::path dir_;
  std::optional<messenger_store::EncryptedDb> db_;
  messaging::HistoryKey history_key_ = key_of(7);
  std::map<std::string, messenger_crypto::MessengerSession> cache_;
  std::vector<rc::RelayClient> clients_;
  std::optional<size_t> sealed_size_;
};

void one_send_against_five_enqueues(benchmark::State& state) {
  routing::testing::accepted_test_chain();
  const auto stores = state.range(0) ? RelayStores::OnDisk : RelayStores::InMemory;
  state.SetLabel(stores == RelayStores::OnDisk ? "relay stores on disk" : "relay stores in memory");
  Sides sides(stores);
  double pipeline = 0;
  double bare = 0;
  uint64_t n = 0;
  for (auto _ : state) {
    const std::string id = "m-" + std::to_string(++n);
    auto start = Clock::now();
    if (!sides.send(id)) state.SkipWithError("a send failed");
    pipeline += seconds_since(start);
    start = Clock::now();
    sides.bare("bare-" + std::to_string(n));
    bare += seconds_since(start);
  }
  state.counters["ratio"] = pipeline / bare;
}

void a_thousand_send_jobs(benchmark::State& state) {
  routing::testing::accepted_test_chain();
  Sides sides;
  constexpr int kSends = 1000;
  constexpr int kWindow = 100;
  for (auto _ : state) {
    double first = 0;
    double last = 0;
    const auto start = Clock::now();
    for (int n = 0; n < kSends; ++n) {
      const auto sent = Clock::now();
      if (!sides.job("job-" + std::to_string(n))) state.SkipWithError("a send job failed");
      const double took = seconds_since(sent);
      if (n < kWindow) first += took;
      if (n >= kSends - kWindow) last += took;
    }
    state.counters["sends_per_sec"] = kSends / seconds_since(start);
    state.counters["last_over_first"] = last / first;
  }
}

}  // namespace

BENCHMARK(a_thousand_send_jobs)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(one_send_against_five_enqueues)
    ->ArgName("relays_on_disk")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

BENCHMARK_MAIN();
