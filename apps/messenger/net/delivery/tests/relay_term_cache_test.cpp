/*
 * Checks the cache of the terms that relays announce, kept in the encrypted database as
 * "[time,seconds]" under a key hashed from base, TLS pin and proxy use. A lookup first reads the
 * entries of the given clients, asks only the relays whose entry is not fresh, stores what they
 * announce and folds everything into one term. The tests cover the key, reading, writing and
 * pruning, and then the whole path against loopback relays. Most pass a fixed time; the last one
 * goes through the entry points that read the system clock.
 */
#include "messenger_app/delivery/relay_term_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/encoding.h"
#include "messenger_app/delivery/envelope_ttl.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_relay_client/testing/slow_answers.h"
#include "messenger_store/kv.h"

namespace messenger_app::relay_term_cache {
namespace {

namespace rc = messenger_relay_client;
using messenger_app::testing::scratch_db;
using messenger_app::testing::TempDir;
using rc::testing::FakeAnswer;
using rc::testing::FakeRelay;
using rc::testing::info_announcing;
using rc::testing::SlowAnswer;
using Clock = std::chrono::steady_clock;

// Passed in as the current time, so entry ages are exact to the second. The stored texts below
// spell it out as 1800000000.
constexpr uint64_t kNow = 1'800'000'000;

rc::RelayClient client_for(std::string_view base, const rc::TransportConfig& transport = {}) {
  return MUST(rc::RelayClient::with_transport(base, transport));
}

std::string stored_text(messenger_store::EncryptedDb& db, std::string_view key) {
  auto value = messenger_store::get_blob(db, key);
  return value ? std::string(base::as_text(*value)) : std::string("<absent>");
}

class RelayTermCache : public ::testing::Test {
 protected:
  TempDir dir;
  messenger_store::EncryptedDb db = scratch_db(dir);
};

TEST_F(RelayTermCache, KeyIsTheHashOfBasePinAndProxy) {
  // A pin with only a current digest, all bytes 0xab; the absent next digest appears as "-" in the
  // key text.
  rc::RelayTlsPin pin{.current = rc::Sha256{}, .next = std::nullopt};
  pin.current->fill(0xab);
  auto direct = client_for("https://relay.example");
  auto pinned = MUST(rc::RelayClient::with_transport_pinned("https://relay.example", {}, pin));
  auto proxied = client_for("http://abcdefghijklmnop.onion",
                            rc::TransportConfig::socks5("socks5h://127.0.0.1:9050", true));
  // The digests are b3sum's of the key texts "https://relay.example|None|false",
  // "https://relay.example|Some(RelayTlsPin(current=abab…ab, next=-))|false" and
  // "http://abcdefghijklmnop.onion|None|true".
  struct Case {
    // The key takes the base from this argument, and pin and proxy from the client. Row two passes
    // trailing slashes with the same client and expects the digest of row one, so the base is
    // normalised before it is hashed.
    std::string base;
    const rc::RelayClient* client;
    std::string digest;
  } cases[] = {
      {"https://relay.example", &direct,
       "a4e9732de97a60784581848132aee3b2718353d5f2d49770657bdc84824a5c06"},
      {"https://relay.example///", &direct,
       "a4e9732de97a60784581848132aee3b2718353d5f2d49770657bdc84824a5c06"},
      {"https://relay.example", &pinned,
       "1507845bfbd47a41569917772a103da310f74435fa1351020621bf3cba7a1b0a"},
      {"http://abcdefghijklmnop.onion", &proxied,
       "91d5fe9f10845cd5686a09bec5f0d34652ed3edb6581f9e89617f76cf77f0517"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cache_key(c.base, *c.client), "relay_term_v1:" + c.digest) << c.base;

  // The same loopback base once direct and once through the proxy.
  auto loop_direct = client_for("http://127.0.0.1:9");
  auto loop_proxied = client_for("http://127.0.0.1:9",
                                 rc::TransportConfig::socks5("socks5h://127.0.0.1:9050", true));
  // Base and pin are the same on both sides, so only the proxy part can make the keys differ. A
  // term learned over one route is not reused for the other.
  EXPECT_NE(cache_key("http://127.0.0.1:9", loop_direct),
            cache_key("http://127.0.0.1:9", loop_proxied));
}

// An entry is fresh while its age is 0 to 299 seconds: kNow - 299 is fresh, kNow - 300 is not, and
// neither is kNow + 1, which lies in the future. A stale entry still hands back its term. Text
// that is not exactly two unsigned integers reads as {false, 0}; 18446744073709551616 is 2^64, one
// more than a uint64_t holds. A term of zero is never fresh, even when written just now.
TEST_F(RelayTermCache, ReadJudgesFreshnessAndShape) {
  struct Case {
    std::optional<std::string> stored;
    CachedTerm read;
  } cases[] = {
      {std::nullopt, {false, 0}},
      {"[" + std::to_string(kNow - 299) + ",86400]", {true, 86'400}},
      {"[" + std::to_string(kNow - 300) + ",86400]", {false, 86'400}},
      {"[" + std::to_string(kNow) + ",5]", {true, 5}},
      {"[" + std::to_string(kNow + 1) + ",86400]", {false, 86'400}},
      {"[" + std::to_string(kNow) + ",0]", {false, 0}},
      {"[0,2000000]", {false, 2'000'000}},
      {"[1]", {false, 0}},
      {"[1,2,3]", {false, 0}},
      {"[-1,5]", {false, 0}},
      {"[1,5.5]", {false, 0}},
      {"[1,18446744073709551616]", {false, 0}},
      {"{\"a\":1}", {false, 0}},
      {"[1,5] x", {false, 0}},
      {"", {false, 0}},
  };
  for (const auto& c : cases) {
    std::string key = "relay_term_v1:case";
    // Clears what the previous row stored, since all rows share one key and the first needs it
    // absent.
    ASSERT_TRUE(messenger_store::delete_blobs_with_prefix(db, key).has_value());
    if (c.stored) messenger_app::testing::put(db, key, base::as_bytes(*c.stored));
    EXPECT_EQ(read(db, key, kNow), c.read) << c.stored.value_or("<absent>");
  }
}

TEST_F(RelayTermCache, WriteStoresTheNewestOfAtMost256) {
  // A zero term is not worth an entry: nothing is written.
  write(db, "relay_term_v1:zero", kNow, 0);
  EXPECT_EQ(stored_text(db, "relay_term_v1:zero"), "<absent>");
  write(db, "relay_term_v1:a", kNow, 86'400);
  EXPECT_EQ(stored_text(db, "relay_term_v1:a"), "[1800000000,86400]");
  EXPECT_EQ(read(db, "relay_term_v1:a", kNow + 299), (CachedTerm{true, 86'400}));
  // Together with "a" and without the skipped zero this makes 257 entries, one over the limit.
  // They all carry the same time, and it is the one written first that has to go, while n0 to n255
  // stay.
  for (int i = 0; i < 256; ++i) write(db, "relay_term_v1:n" + std::to_string(i), kNow, 60);
  EXPECT_EQ(stored_text(db, "relay_term_v1:a"), "<absent>");
  EXPECT_EQ(stored_text(db, "relay_term_v1:n0"), "[1800000000,60]");
  EXPECT_EQ(stored_text(db, "relay_term_v1:n255"), "[1800000000,60]");
}

// A set of loopback relays with their (base, client) pairs.
struct Relays {
  // relays[i] and clients[i] are made as a pair by add. A test may append further pairs to clients
  // alone, to name one relay twice. The unique_ptr keeps returned references valid when the vector
  // grows.
  std::vector<std::unique_ptr<FakeRelay>> relays;
  ClientsList clients;
  FakeRelay& add(FakeRelay::Route route) {
    relays.push_back(std::make_unique<FakeRelay>(std::move(route)));
    clients.emplace_back(relays.back()->base(), relays.back()->client());
    return *relays.back();
  }
  // Wraps a fixed answer in a route that gives it to every request.
  FakeRelay& add(FakeAnswer answer) {
    return add([answer](const rc::testing::SeenRequest&) { return answer; });
  }
  size_t requests() const {
    size_t n = 0;
    for (const auto& relay : relays) n += relay->requests().size();
    return n;
  }
};

// What is stored is the relay's own announcement, what is returned is the folded one: with
// 2'000'000 announced, the entry holds 2'000'000 and the result is 1'209'600. Relays that announce
// zero or fail get no entry, so nothing marks them as recently asked.
TEST_F(RelayTermCache, AnswersFoldedAndStored) {
  struct Case {
    std::string name;
    std::vector<FakeAnswer> answers;
    uint32_t term;
    std::vector<std::string> stored;  // per relay, "<absent>" for none
  } cases[] = {
      {"nothing", {}, 1'209'600, {}},
      {"zero", {info_announcing(0)}, 1'209'600, {"<absent>"}},
      {"day and week",
       {info_announcing(86'400), info_announcing(604'800)},
       604'800,
       {"[1800000000,86400]", "[1800000000,604800]"}},
      {"over the cap", {info_announcing(2'000'000)}, 1'209'600, {"[1800000000,2000000]"}},
      {"failures",
       {FakeAnswer{503, ""}, FakeAnswer{200, "[]"}, info_announcing(3'600)},
       3'600,
       {"<absent>", "<absent>", "[1800000000,3600]"}},
  };
  for (const auto& c : cases) {
    TempDir case_dir;
    // A database per row, so no row finds fresh entries of an earlier one.
    auto case_db = scratch_db(case_dir);
    Relays relays;
    for (const auto& answer : c.answers) relays.add(answer);
    EXPECT_EQ(for_clients_at(case_db, relays.clients, kNow), c.term) << c.name;
    for (size_t i = 0; i < c.stored.size(); ++i) {
      const auto& [base, client] = relays.clients[i];
      EXPECT_EQ(stored_text(case_db, cache_key(base, client)), c.stored[i]) << c.name << i;
      EXPECT_EQ(relays.relays[i]->only_request().path, "/v1/relay/info");
    }
  }
}

TEST_F(RelayTermCache, FreshEntriesAreNotAskedAndStaleOnesAre) {
  Relays relays;
  relays.add(info_announcing(7'200));
  // These references point into relays.clients, so no further relay may be added while they are in
  // use.
  const auto& [base, client] = relays.clients[0];
  std::string key = cache_key(base, client);

  // Entry and relay disagree on purpose, 86'400 against 7'200, so the result tells which of them
  // was used. At an age of 299 seconds it is the entry, and the relay sees no request.
  write(db, key, kNow - 299, 86'400);
  EXPECT_EQ(for_clients_at(db, relays.clients, kNow), 86'400u);
  EXPECT_EQ(relays.requests(), 0u);

  // One second older and the relay is asked; its 7'200 replaces the entry together with a new
  // time.
  write(db, key, kNow - 300, 86'400);
  EXPECT_EQ(for_clients_at(db, relays.clients, kNow), 7'200u);
  EXPECT_EQ(relays.requests(), 1u);
  EXPECT_EQ(stored_text(db, key), "[1800000000,7200]");

  // An entry from the future is asked again as well, so a clock that was set back does not keep a
  // term alive.
  write(db, key, kNow + 60, 86'400);
  EXPECT_EQ(for_clients_at(db, relays.clients, kNow), 7'200u);
  EXPECT_EQ(relays.requests(), 2u);
}

TEST_F(RelayTermCache, StaleEntryOfAFailingRelayCountsNothing) {
  Relays relays;
  relays.add(FakeAnswer{500, ""});
  const auto& [base, client] = relays.clients[0];
  // The entry is 1'000 seconds old and the relay fails. Falling back to the old 3'600 would be
  // wrong here: the result is 1'209'600, as if nothing had been announced.
  write(db, cache_key(base, client), kNow - 1'000, 3'600);
  EXPECT_EQ(for_clients_at(db, relays.clients, kNow), 1'209'600u);
  EXPECT_EQ(relays.requests(), 1u);
}

TEST_F(RelayTermCache, PairsWithOneKeyCauseOneRequest) {
  Relays relays;
  auto& relay = relays.add(info_announcing(600));
  // The added slash makes a different pair with the same key, because the base is normalised for
  // hashing. The two pairs must share one request.
  relays.clients.emplace_back(relay.base() + "/", relay.client());
  EXPECT_EQ(for_clients_at(db, relays.clients, kNow), 600u);
  EXPECT_EQ(relay.requests().size(), 1u);
}

TEST_F(RelayTermCache, RelayAnsweringAfterTheDeadlineIsNeitherCountedNorStored) {
  constexpr std::chrono::milliseconds kLate{8'000};
  SlowAnswer slow;
  Relays relays;
  relays.add(info_announcing(3'600));
  // 1'000'000 is below the cap and would win over 3'600, so a late answer that slipped in would
  // show in the result.
  relays.add(slow.route(info_announcing(1'000'000), kLate));
  auto started = Clock::now();
  EXPECT_EQ(for_clients_at(db, relays.clients, kNow), 3'600u);
  auto took = Clock::now() - started;
  slow.let_go();
  // Left the hedge after the other answered.
  EXPECT_GE(took, relays.clients.front().second.hedge() - std::chrono::milliseconds(100));
  EXPECT_LT(took, messaging::kTtlQueryDeadline);  // not waiting for the late answer
  const auto& [base, client] = relays.clients[1];
  // The late answer is not written afterwards either, which would otherwise leave a term that no
  // lookup had counted.
  EXPECT_EQ(stored_text(db, cache_key(base, client)), "<absent>");
}

TEST_F(RelayTermCache, BaseAndSwarmBuildTheirClients) {
  // No relay source and no self-hosted relay: nobody to ask.
  EXPECT_EQ(for_swarm(db, "mailbox-a", {}), 1'209'600u);
  // A base that no client may reach (plain http off loopback) asks nothing.
  EXPECT_EQ(for_base(db, "http://relay.example", {}), 1'209'600u);

  // The calls below take no time argument and stamp entries with the system clock. They run
  // against one relay and one database, and only the first of them may cause a request.
  FakeRelay self_hosted(info_announcing(43'200));
  ASSERT_TRUE(relay_bootstrap::set_self_host_relay(db, self_hosted.base()).has_value());
  EXPECT_EQ(for_swarm(db, "mailbox-a", {}), 43'200u);
  EXPECT_EQ(for_base(db, self_hosted.base(), {}), 43'200u);  // fresh now: not asked again
  // The swarm's clients themselves share the entries of their bases.
  const std::vector<rc::RelayClient> swarm = {client_for(self_hosted.base())};
  EXPECT_EQ(for_relays(db, swarm), 43'200u);
  EXPECT_EQ(for_relays(db, {}), 1'209'600u);
  EXPECT_EQ(self_hosted.requests().size(), 1u);
  // Built from a new client: the key depends on base, pin and proxy, not on the client object, so
  // it finds the entry that for_swarm wrote.
  auto key = cache_key(self_hosted.base(), client_for(self_hosted.base()));
  auto stored = read(db, key, messaging::unix_now_secs());
  EXPECT_EQ(stored, (CachedTerm{true, 43'200}));
}

}  // namespace
}  // namespace messenger_app::relay_term_cache
