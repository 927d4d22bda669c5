// The relay-list refresh on a real profile database against a loopback registry and relay
// mirrors (plain, or pinned over TLS as bootstrap anchors), serving relay lists signed by keys
// the tests generate: which sources are asked and in what order, what each answer counts for,
// what is recorded and stamped, and when nothing is fetched at all.
#include "app_lib/lan/relay_list_refresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>

#include "app_lib/network_settings/persisted_settings.h"
#include "base/canonical.h"
#include "http/server/content_coding.h"
#include "http/testing/loopback_server.h"
#include "lan_test_support.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/chain_swarms.h"
#include "messenger_app/face/testing/chain_walks.h"
#include "messenger_app/face/testing/first_contact_checks.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_registration/relay_list_cap.h"
#include "messenger_registration/relay_list_tag.h"
#include "messenger_store/kv.h"

namespace app_lib::lan {
namespace {

using messenger_app::testing::kLastSyncAtKey;

using messenger_app::face::BootstrapState;
using messenger_registration::bootstrap::AnchorKind;
using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::FakeRelay;
using messenger_relay_client::testing::SeenRequest;
using testing::Anchor;
namespace face = messenger_app::face;
namespace st = messenger_app::swarm_routing::testing;
namespace t = messenger_app::testing;
namespace relays = messenger_registration::relays;

constexpr std::string_view kNetwork = "testnet";
// What a source is asked for, after its base.
constexpr std::string_view kRelayListPath = "/v1/registry/relay-list";

// Every relay-list request of a test, as "<relay name> <path>", in the order they arrived.
class Journal {
 public:
  FakeRelay::Route answering(std::string name, FakeAnswer answer) {
    return [this, name = std::move(name), answer = std::move(answer)](const SeenRequest& seen) {
      std::lock_guard lock(mutex_);
      seen_.push_back(name + " " + seen.method + " " + seen.path);
      return answer;
    };
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

std::string ask(std::string_view name, std::string_view prefix = "") {
  return std::string(name) + " GET " + std::string(prefix) + std::string(kRelayListPath);
}

// A port nothing listens on.
std::string closed_base() {
  http::testing::LoopbackServer gone([](http::testing::Connection&) {});
  return gone.base();
}

// The list keys of the registry's operator in every test.
const st::ListKeys& operator_keys() {
  static const st::ListKeys* keys = new st::ListKeys;
  return *keys;
}

// A signed list of one relay at `epoch`.
std::string list_of(const st::ListKeys& keys, uint64_t epoch) {
  return st::json_of(
      st::signed_list_v2(keys, {st::endpoint("r", "https://relay.list.test")}, {.epoch = epoch}));
}

// A profile with a pinned list root, the LAN record of the test network and a bootstrap file
// whose anchors the case adds.
struct RefreshProfile {
  t::TempDir dir;
  messenger_app::face::Profile db = messenger_app::face::profile_over(t::scratch_db(dir));
  const st::ListKeys& keys = operator_keys();
  LanConfig record{.network = std::string(kNetwork)};
  messenger_registration::bootstrap::TavrinBootstrapV1 document{
      .schema = "tavrin-bootstrap/v1",
      .chain_id = std::string(kNetwork),
      .genesis_hash = std::string(64, '0'),
      .serial = 1,
      .not_after = "2099-12-31T00:00:00Z"};

  void pin_root() {
    ASSERT_TRUE(face::core_session().relays().pin_root_pubkey(db, keys.root.public_key_bytes()));
  }
  std::string list(uint64_t epoch) const { return list_of(keys, epoch); }
  // Stores a verified list (epoch 1) whose relays are `bases`: the refresh's entry points.
  void store_entry_points(const std::vector<std::string>& bases) {
    std::vector<st::RelayEndpoint> endpoints;
    for (const auto& base : bases)
      endpoints.push_back(st::endpoint("m" + std::to_string(endpoints.size()), base));
    const std::string body = st::json_of(st::signed_list_v2(keys, endpoints, {.epoch = 1}));
    ASSERT_EQ(face::core_session().relays().ingest_relay_list(
                  db, base::to_bytes(body), {.network = std::string(kNetwork)}, int64_t(now())),
              SyncOutcome::Updated);
  }
  void add_anchor(std::string endpoint, std::optional<std::string> pin = std::nullopt) {
    document.anchors.push_back(
        {.kind = AnchorKind::Clearnet, .endpoint = std::move(endpoint), .spki_sha256 = pin});
  }
  BootstrapState accepted() const {
    return messenger_app::face::testing::accepted_bootstrap(document, false);
  }

  std::optional<SyncOutcome> refresh(BootstrapState state = {BootstrapState::NotInBuild{}},
                                     std::stop_token stop = {}) {
    return refresh_relay_list_with(messenger_app::face::core_session(), std::move(state), db,
                                   record, std::nullopt, std::move(stop));
  }
  std::optional<base::Bytes> stamp() {
    return messenger_store::get_blob(store_of(db), kLastSyncAtKey);
  }
  // The stamp read back, failing the test unless it is 8 bytes within [from, now()].
  void expect_stamped_since(uint64_t from) {
    auto at = stamp();
    ASSERT_TRUE(at);
    ASSERT_EQ(at->size(), 8u);
    const uint64_t value = base::load_be64(at->data());
    EXPECT_GE(value, from);
    EXPECT_LE(value, now());
  }
  uint64_t stored_epoch() { return face::core_session().relays().stored_list_epoch(db); }
};

TEST(LanRelayListRefresh, AGhostProfileSendsRecordsAndStampsNothing) {
  Journal journal;
  FakeRelay registry(journal.answering("registry", {}));
  RefreshProfile p;
  p.pin_root();
  p.record.registry_url = registry.base();
  ASSERT_TRUE(messenger_store::put_blob(store_of(p.db), "account_kind", base::to_bytes("ghost")));
  EXPECT_EQ(p.refresh(), SyncOutcome::RegistryUnreachable);
  EXPECT_TRUE(journal.seen().empty());
  EXPECT_FALSE(p.stamp());
  EXPECT_EQ(face::core_session().relays().last_sync(p.db), SyncOutcome::NotConfigured);
  EXPECT_TRUE(face::core_session().relays().stored_sync_counts(p.db).empty());
}

TEST(LanRelayListRefresh, WithoutARegistryOrEntryPointNothingIsFetched) {
  struct Case {
    const char* registry;
    bool root;
    bool file;
  } cases[] = {
      {"", true, true},          {"   ", true, false}, {"///", true, true},
      {" \t/// ", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("registry \"") + c.registry + "\"" + (c.root ? ", root" : "") +
                 (c.file ? ", file" : ""));
    Journal journal;
    FakeRelay anchor(journal.answering("anchor", {}));
    RefreshProfile p;
    if (c.root) p.pin_root();
    p.record.registry_url = c.registry;
    p.add_anchor(anchor.base());
    const auto at = int64_t(now());
    p.add_anchor("https://kept.test", std::string(64, 'a'));
    ASSERT_TRUE(face::testing::store_bootstrap_anchor_swarm(
        p.db, face::testing::BootstrapAnchorSwarm::from_file(p.document, at)));

    EXPECT_EQ(p.refresh(c.file ? p.accepted() : BootstrapState{BootstrapState::NotInBuild{}}),
              SyncOutcome::NotConfigured);
    EXPECT_TRUE(journal.seen().empty());
    EXPECT_FALSE(p.stamp());
    EXPECT_EQ(face::core_session().relays().last_sync(p.db), SyncOutcome::NotConfigured);
    // Without an accepted file the pre-registration anchors are forgotten.
    EXPECT_EQ(face::testing::stored_bootstrap_anchor_swarm(p.db, at).has_value(), c.file);
  }
}

TEST(LanRelayListRefresh, TheRegistryIsAskedFirstAndOneServerCountsOnce) {
  RefreshProfile p;
  p.pin_root();
  const std::string newer = p.list(2);
  Journal journal;
  FakeRelay registry(journal.answering("registry", {.body = newer}));
  FakeRelay mirror(journal.answering("mirror", {.body = newer}));
  Anchor plain(journal.answering("plain anchor", {.body = newer}));
  Anchor pinned(journal.answering("pinned anchor", {.body = newer}), true);

  p.record.registry_url = " " + registry.base() + "/// ";
  // The registry again with a trailing "/", and the mirror twice, under paths differing in case.
  p.store_entry_points({registry.base() + "/", mirror.base() + "/Lists", mirror.base() + "/lists"});
  p.add_anchor(registry.base());
  p.add_anchor(plain.relay.base());
  p.add_anchor(pinned.relay.base(), pinned.pin_hex());
  p.add_anchor("https://dropped.test", "abc");
  p.document.gateways.push_back({.url = "https://gateway.test"});

  const uint64_t from = now();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(p.refresh(p.accepted()), SyncOutcome::Updated);
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(
      diagnostics.find(
          "[lan] bootstrap anchor https://dropped.test dropped: spki_sha256 не 64 hex: \"abc\"\n"),
      std::string::npos)
      << diagnostics;
  // The registry first; the others in a random order, until three servers beside the
  // registry's agree with it: the mirror's two bases are one server, so its second base is
  // asked only when it comes before the anchors.
  const auto seen = journal.seen();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front(), ask("registry"));
  const std::set<std::string> asked(seen.begin(), seen.end());
  EXPECT_EQ(asked.size(), seen.size()) << "a source asked twice";
  EXPECT_TRUE(asked.contains(ask("plain anchor")));
  EXPECT_TRUE(asked.contains(ask("pinned anchor")));
  EXPECT_TRUE(asked.contains(ask("mirror", "/Lists")) || asked.contains(ask("mirror", "/lists")));
  EXPECT_EQ(p.stored_epoch(), 2u);
  EXPECT_EQ(face::core_session().relays().last_sync(p.db), SyncOutcome::Updated);
  p.expect_stamped_since(from);
  // The handshake after adoption found one gateway and no mailbox: its refusal is only
  // recorded, the answer stays the coordinator's.
  auto handshake =
      messenger_app::face::core_session().first_contact().stored_handshake_outcome(p.db);
  ASSERT_TRUE(handshake);
  EXPECT_TRUE(handshake->starts_with("refused ")) << *handshake;

  // The same copies once more: the coordinator already holds them.
  EXPECT_EQ(p.refresh(p.accepted()), SyncOutcome::UpToDate);
}

TEST(LanRelayListRefresh, AnchorsAreNoSourceOfTheirOwn) {
  Journal journal;
  Anchor anchor(journal.answering("anchor", {}));
  RefreshProfile p;
  p.pin_root();
  p.add_anchor(anchor.relay.base());
  EXPECT_EQ(p.refresh(p.accepted()), SyncOutcome::NotConfigured);
  EXPECT_TRUE(journal.seen().empty());
}

TEST(LanRelayListRefresh, EveryBodyIsJudgedWhateverItsStatusUpToTheCap) {
  const std::string verified = list_of(operator_keys(), 2);
  // The held list names one relay.
  const uint64_t cap = relays::relay_list_body_cap(1);
  const std::string exactly_cap(cap - verified.size(), ' ');
  struct Case {
    const char* name;
    FakeAnswer registry;
    std::optional<FakeAnswer> mirror;  // none: the mirror is not among the sources
    SyncOutcome outcome;
    uint64_t epoch;  // stored afterwards
  } cases[] = {
      {"404 with a verified list",
       {.status = 404, .body = verified},
       std::nullopt,
       SyncOutcome::Updated,
       2},
      {"503 with a JSON error body",
       {.status = 503, .body = R"({"error":"busy"})"},
       std::nullopt,
       SyncOutcome::RejectedMalformed,
       1},
      {"a list of exactly the cap",
       {.body = verified + exactly_cap},
       std::nullopt,
       SyncOutcome::Updated,
       2},
      {"the cap + 1 streamed, the mirror still asked",
       {.body = verified + exactly_cap + " "},
       FakeAnswer{.body = verified},
       SyncOutcome::Updated,
       2},
      {"the cap + 1 declared, the mirror still asked",
       {.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap + 1) + "\r\n\r\n",
        .hold_open = true},
       FakeAnswer{.body = verified},
       SyncOutcome::Updated,
       2},
      {"an empty body, the mirror still asked",
       {.status = 200},
       FakeAnswer{.body = verified},
       SyncOutcome::Updated,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    FakeRelay registry(journal.answering("registry", c.registry));
    FakeRelay mirror(journal.answering("mirror", c.mirror.value_or(FakeAnswer{})));
    RefreshProfile p;
    p.pin_root();
    p.record.registry_url = registry.base();
    p.store_entry_points({c.mirror ? mirror.base() : registry.base()});
    std::vector<std::string> asked{ask("registry")};
    if (c.mirror) asked.push_back(ask("mirror"));

    EXPECT_EQ(p.refresh(), c.outcome);
    EXPECT_EQ(journal.seen(), asked);
    EXPECT_EQ(p.stored_epoch(), c.epoch);
    EXPECT_EQ(face::core_session().relays().last_sync(p.db), c.outcome);
  }
}

// A client that holds no list has no count of relays to size the cap by: its first fetch takes
// a list of a network past what the base cap holds (30,000 relays, sent compressed), and refuses
// a body past the first fetch's cap.
TEST(LanRelayListRefresh, AFreshClientReadsAListOfThirtyThousandRelays) {
  constexpr size_t kRelays = 30000;
  std::vector<st::RelayEndpoint> endpoints;
  endpoints.reserve(kRelays);
  for (size_t i = 0; i < kRelays; ++i) {
    auto e = st::endpoint("relay-" + std::to_string(i),
                          "https://relay-" + std::to_string(i) + ".list.test",
                          base::Bytes(91, uint8_t(i * 7)));
    e.operator_id = "operator-" + std::to_string(i % 400);
    e.provider_id = "provider-" + std::to_string(i % 60);
    e.geo = "geo-" + std::to_string(i % 40);
    endpoints.push_back(std::move(e));
  }
  const std::string body =
      st::json_of(st::signed_list_v2(operator_keys(), std::move(endpoints), {.epoch = 2}));
  ASSERT_GT(body.size(), relays::kRelayListBaseCap);
  const std::string wire = http::server::compressed(body).value();

  Journal journal;
  FakeRelay registry(
      journal.answering("registry", {.body = wire, .extra_headers = "Content-Encoding: br\r\n"}));
  RefreshProfile fresh;
  fresh.pin_root();
  fresh.record.registry_url = registry.base();
  EXPECT_EQ(fresh.refresh(), SyncOutcome::Updated);
  EXPECT_EQ(journal.seen(), std::vector<std::string>{ask("registry")});
  EXPECT_EQ(fresh.stored_epoch(), 2u);
  EXPECT_EQ(face::core_session().first_contact().entry_points(fresh.db, int64_t(now())).size(),
            kRelays);

  FakeRelay too_large(journal.answering(
      "too large", {.raw = "HTTP/1.1 200 OK\r\nContent-Length: " +
                           std::to_string(relays::kFirstRelayListCap + 1) + "\r\n\r\n",
                    .hold_open = true}));
  RefreshProfile other;
  other.pin_root();
  other.record.registry_url = too_large.base();
  EXPECT_EQ(other.refresh(), SyncOutcome::RegistryUnreachable);
  EXPECT_EQ(other.stored_epoch(), 0u);
}

TEST(LanRelayListRefresh, WhenNoSourceGivesABodyTheRegistryIsUnreachable) {
  Journal journal;
  FakeRelay empty(journal.answering("empty", {.status = 200}));
  Anchor wrong_key(journal.answering("wrong key", {.body = "[]"}), true);
  Anchor other(journal.answering("other", {}), true);
  struct Case {
    const char* name;
    bool closed_transport;
    std::vector<std::string> asked;
  } cases[] = {
      // The registry is down, the mirror answers nothing and the anchor's key is not its pin.
      {"every source failing", false, {ask("empty")}},
      // Proxy settings that do not read: no client leaves the machine directly.
      {"no registry client", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefreshProfile p;
    p.pin_root();
    p.record.registry_url = closed_base();
    p.store_entry_points({empty.base()});
    p.add_anchor(wrong_key.relay.base(), other.pin_hex());
    if (c.closed_transport) {
      ASSERT_TRUE(messenger_store::put_blob(store_of(p.db),
                                            messenger_app::testing::kNetworkSettingsKey,
                                            base::to_bytes("not settings")));
    }
    const auto before = journal.seen().size();
    const uint64_t from = now();
    EXPECT_EQ(p.refresh(p.accepted()), SyncOutcome::RegistryUnreachable);
    const auto seen = journal.seen();
    EXPECT_EQ(std::vector<std::string>(seen.begin() + long(before), seen.end()), c.asked);
    EXPECT_EQ(face::core_session().relays().last_sync(p.db), SyncOutcome::RegistryUnreachable);
    p.expect_stamped_since(from);
    EXPECT_EQ(p.stored_epoch(), 1u);
  }
}

TEST(LanRelayListRefresh, WhenNothingVerifiesOnlyTheFirstBodyIsIngested) {
  const st::ListKeys strangers;
  const std::string foreign = list_of(strangers, 5);
  struct Case {
    const char* name;
    std::string registry, mirror;
    SyncOutcome outcome;
  } cases[] = {
      {"unreadable first", "not json", foreign, SyncOutcome::RejectedMalformed},
      {"foreign root first", foreign, "not json", SyncOutcome::RejectedForeignRoot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    FakeRelay registry(journal.answering("registry", {.body = c.registry}));
    FakeRelay mirror(journal.answering("mirror", {.body = c.mirror}));
    RefreshProfile p;
    p.pin_root();
    p.record.registry_url = registry.base();
    p.store_entry_points({mirror.base()});
    const uint64_t from = now();
    EXPECT_EQ(p.refresh(), c.outcome);
    EXPECT_EQ(journal.seen(), (std::vector<std::string>{ask("registry"), ask("mirror")}));
    EXPECT_EQ(face::core_session().relays().last_sync(p.db), c.outcome);
    p.expect_stamped_since(from);
    EXPECT_EQ(p.stored_epoch(), 1u);
  }
}

TEST(LanRelayListRefresh, AStopEndsTheRefreshAtTheRequestInFlight) {
  RefreshProfile p;
  p.pin_root();
  Journal journal;
  FakeRelay registry(journal.answering("registry", {.body = p.list(2)}));
  FakeRelay mirror(journal.answering("mirror", {.body = p.list(2)}));
  p.record.registry_url = registry.base();
  p.store_entry_points({mirror.base()});
  std::stop_source stop;
  registry.stop_at_request(1, [&] { stop.request_stop(); });

  EXPECT_EQ(p.refresh({BootstrapState::NotInBuild{}}, stop.get_token()), std::nullopt);
  EXPECT_TRUE(journal.seen().empty());  // the held request never reached the route
  EXPECT_EQ(registry.requests().size(), 1u);
  EXPECT_TRUE(mirror.requests().empty());
  EXPECT_FALSE(p.stamp());
  EXPECT_EQ(p.stored_epoch(), 1u);
}

// A relay-list source that serves one body under its tag, answering 304 to a request that names
// the tag, and counts what it was asked and what it sent in full.
class ListSource {
 public:
  ListSource() : relay_([this](const SeenRequest& seen) { return answer(seen); }) {}
  std::string base() const { return relay_.base(); }
  void serve(std::string body) {
    std::lock_guard lock(mutex_);
    tag_ = relays::relay_list_tag(base::as_bytes(body));
    body_ = std::move(body);
    signed_again_.reset();
  }
  // Serves `body` from the request after the next one on, as a source that signs a new list
  // while a refresh is under way.
  void sign_again_after_next(std::string body) {
    std::lock_guard lock(mutex_);
    signed_again_ = std::move(body);
  }
  size_t asked() const { return asked_; }
  size_t sent() const { return sent_; }

 private:
  FakeAnswer answer(const SeenRequest& seen) {
    std::lock_guard lock(mutex_);
    ++asked_;
    FakeAnswer answer{.body = body_, .extra_headers = "ETag: " + tag_ + "\r\n"};
    if (auto held = seen.header("if-none-match"); held && relays::names_tag(*held, tag_)) {
      answer = {.status = 304, .extra_headers = "ETag: " + tag_ + "\r\n"};
    } else {
      ++sent_;
    }
    if (signed_again_) {
      tag_ = relays::relay_list_tag(base::as_bytes(*signed_again_));
      body_ = std::move(*signed_again_);
      signed_again_.reset();
    }
    return answer;
  }

  mutable std::mutex mutex_;
  std::string body_;                         // mutex_
  std::string tag_;                          // mutex_
  std::optional<std::string> signed_again_;  // mutex_
  std::atomic<size_t> asked_{0};
  std::atomic<size_t> sent_{0};
  FakeRelay relay_;  // last: stopped before what it answers from goes
};

// A registry and N relays of the held list, each serving a list of the case's: the refresh asks
// few of them, fetches few bodies, and adopts the list that the full round of every source,
// judged together, would adopt. Relays ahead of the registry, or a registry ahead of its relays,
// cost a handful of requests; only a registry without a verified copy has every source asked.
TEST(LanRelayListRefresh, ManySourcesCostFewRequestsAndAdoptWhatAskingEveryOneWould) {
  enum class Served { Held, Newer, ForgedNewest };
  struct Case {
    const char* name;
    Served registry;
    Served relays;
    std::optional<Served> odd_relay;            // one relay's, when it differs
    std::optional<Served> registry_signs_then;  // served after the registry's first answer
    size_t most_requests;                       // 0: every source asked, the registry once
    size_t most_bodies;
  } cases[] = {
      {"unchanged", Served::Held, Served::Held, std::nullopt, std::nullopt, 4, 0},
      {"changed", Served::Newer, Served::Newer, std::nullopt, std::nullopt, 4, 4},
      {"one stale relay", Served::Newer, Served::Newer, Served::Held, std::nullopt, 5, 4},
      {"one forged relay", Served::Newer, Served::Newer, Served::ForgedNewest, std::nullopt, 5, 5},
      {"a registry ahead of its relays", Served::Newer, Served::Held, std::nullopt, std::nullopt, 4,
       1},
      // The registry, the first relay, the registry again, two more relays.
      {"relays ahead of the registry", Served::Held, Served::Newer, std::nullopt, std::nullopt, 5,
       3},
      {"relays ahead of the registry, one stale", Served::Held, Served::Newer, Served::Held,
       std::nullopt, 6, 3},
      // The registry, a relay or two, and the registry again, which now gives the newer list.
      {"the registry signs again during the walk", Served::Held, Served::Newer, Served::Held,
       Served::Newer, 4, 2},
      {"a forged registry copy", Served::ForgedNewest, Served::Newer, std::nullopt, std::nullopt, 0,
       0},
  };
  const st::ListKeys strangers;
  for (size_t relay_count : {size_t(10), size_t(100)}) {
    ListSource registry;
    std::vector<std::unique_ptr<ListSource>> relays_of_list;
    std::vector<st::RelayEndpoint> endpoints;
    for (size_t i = 0; i < relay_count; ++i) {
      relays_of_list.push_back(std::make_unique<ListSource>());
      endpoints.push_back(st::endpoint("m" + std::to_string(i), relays_of_list.back()->base()));
    }
    const std::string held = st::json_of(st::signed_list_v2(operator_keys(), endpoints));
    const std::string newer =
        st::json_of(st::signed_list_v2(operator_keys(), endpoints, {.epoch = 2}));
    const std::string forged = st::json_of(st::signed_list_v2(strangers, endpoints, {.epoch = 3}));
    auto text = [&](Served served) -> const std::string& {
      return served == Served::Held ? held : served == Served::Newer ? newer : forged;
    };
    for (const auto& c : cases) {
      registry.serve(text(c.registry));
      std::vector<base::Bytes> every_answer{base::to_bytes(text(c.registry))};
      if (c.registry_signs_then)
        every_answer.push_back(base::to_bytes(text(*c.registry_signs_then)));
      for (size_t i = 0; i < relay_count; ++i) {
        const Served served = i == relay_count / 2 && c.odd_relay ? *c.odd_relay : c.relays;
        relays_of_list[i]->serve(text(served));
        every_answer.push_back(base::to_bytes(text(served)));
      }
      auto holding = [&](RefreshProfile& profile) {
        profile.pin_root();
        ASSERT_EQ(face::core_session().relays().ingest_relay_list(
                      profile.db, base::to_bytes(held), {.network = std::string(kNetwork)},
                      int64_t(now())),
                  SyncOutcome::Updated);
      };
      std::optional<std::string> adopted_by_all;
      {
        RefreshProfile every;
        holding(every);
        ASSERT_TRUE(messenger_app::face::testing::adopt_best_of(every.db, every_answer, kNetwork,
                                                                int64_t(now()))
                        .adopted());
        adopted_by_all = face::core_session().relays().stored_relay_list(every.db);
      }
      // Each case in two random orders of asking.
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(relay_count) + " relays, round " +
                     std::to_string(round));
        RefreshProfile p;
        holding(p);
        p.record.registry_url = registry.base();
        registry.serve(text(c.registry));
        if (c.registry_signs_then) registry.sign_again_after_next(text(*c.registry_signs_then));
        const auto asked_before = registry.asked(), sent_before = registry.sent();
        std::vector<size_t> relay_asked, relay_sent;
        for (const auto& relay : relays_of_list) {
          relay_asked.push_back(relay->asked());
          relay_sent.push_back(relay->sent());
        }
        RefreshTraffic traffic;
        ASSERT_TRUE(refresh_relay_list_with(messenger_app::face::core_session(),
                                            {BootstrapState::NotInBuild{}}, p.db, p.record,
                                            std::nullopt, {}, {}, &traffic));

        size_t requests = registry.asked() - asked_before, bodies = registry.sent() - sent_before;
        const size_t registry_asked = requests;
        for (size_t i = 0; i < relay_count; ++i) {
          requests += relays_of_list[i]->asked() - relay_asked[i];
          bodies += relays_of_list[i]->sent() - relay_sent[i];
        }
        EXPECT_EQ(traffic.requests, requests);
        EXPECT_EQ(traffic.bodies, bodies);
        if (c.most_requests == 0) {
          EXPECT_EQ(registry_asked, 1u);
          EXPECT_EQ(requests, relay_count + 1);
        } else {
          // Once, and once more only when a relay gave a newer list than its first answer.
          EXPECT_LE(registry_asked, c.registry == Served::Held ? 2u : 1u);
          EXPECT_LE(requests, c.most_requests);
          EXPECT_LE(bodies, c.most_bodies);
        }

        // The list adopted is the one that judging every source's answer together adopts.
        EXPECT_EQ(face::core_session().relays().stored_relay_list(p.db), adopted_by_all);
        EXPECT_EQ(p.stored_epoch(),
                  c.registry == Served::Held && c.relays == Served::Held ? 1u : 2u);
      }
    }
  }
}

}  // namespace
}  // namespace app_lib::lan
