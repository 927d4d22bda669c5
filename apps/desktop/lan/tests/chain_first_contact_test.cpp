// Chain-first contact, its settlement, the roster handshake after adoption and the stop race,
// on a real profile database against loopback gateways serving a generated chain and anchors
// serving its roster's descriptors.
#include "app_lib/lan/chain_first_contact.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>

#include "app_lib/lan/relay_list_refresh.h"
#include "app_lib/lan/walk_race.h"
#include "base/canonical.h"
#include "http/testing/certificates.h"
#include "json/codec.h"
#include "messenger_app/first_contact/handshake_outcome.h"
#include "messenger_app/first_contact/testing/chain_gateways.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/testing/audited_chain.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/kv.h"
#include "lan_test_support.h"

namespace app_lib::lan {
namespace {

using namespace std::chrono_literals;
using namespace messenger_app::first_contact::testing;
using messenger_app::first_contact::ChainFirstContact;
using messenger_app::first_contact::GatewayTarget;
using messenger_app::first_contact::RosterHandshakeError;
using messenger_app::first_contact::SourceRefusal;
using messenger_gateway_client::testing::FakeGateway;
using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::FakeRelay;
using messenger_registration::bootstrap::AnchorKind;
using Error = RosterHandshakeError;
namespace t = messenger_app::testing;
namespace swarm = messenger_app::swarm_routing;
namespace ht = http::testing;

constexpr std::string_view kChain = "tavrin-test";
constexpr int64_t kNow = 1'900'000'000;

const std::string& genesis_display() {
  static const std::string text = messenger_gateway_client::display_hex(test_chain().genesis);
  return text;
}

WalkChecks generated_chain() {
  return {.fresh = [](const auto&) { return test_chain().fresh_headers(); },
          .networks = &test_chain().networks};
}

FakeAnswer roster_descriptors() {
  return {.body = std::string(
              base::as_text(descriptors_body(test_chain().roster(kRoster).descriptors)))};
}

std::vector<std::string> stderr_lines(std::string text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A profile with a bootstrap document whose gateways and anchors the case adds.
struct FirstContactProfile {
  t::TempDir dir;
  messenger_store::EncryptedDb db = t::scratch_db(dir);
  TavrinBootstrapV1 document{.schema = "tavrin-bootstrap/v1",
                             .chain_id = std::string(kChain),
                             .genesis_hash = genesis_display(),
                             .serial = 5,
                             .not_after = "2099-12-31T00:00:00Z"};
  std::vector<std::unique_ptr<FakeGateway>> gateways;
  std::vector<std::unique_ptr<FakeRelay>> anchors;

  FakeGateway& add_gateway(GatewayPlan plan = {}) {
    // Declaring the chain's own genesis keeps the test process free of installed profiles, so
    // the build admits the generated chain's swarm.
    plan.genesis_display = genesis_display();
    gateways.push_back(chain_gateway(plan));
    document.gateways.push_back({.url = gateways.back()->base()});
    return *gateways.back();
  }
  FakeRelay& add_anchor(FakeAnswer answer = roster_descriptors()) {
    anchors.push_back(std::make_unique<FakeRelay>(answer));
    document.anchors.push_back({.kind = AnchorKind::Clearnet, .endpoint = anchors.back()->base()});
    return *anchors.back();
  }
  RootlessWalk walk(const TransportConfig& transport = {}) {
    RootlessWalk plan = RootlessWalk::of(db, document, transport, kNow, generated_chain());
    plan.handshake.pause = 0ms;
    plan.descriptors.base_pause = 1ms;
    return plan;
  }
  size_t gateway_requests() const {
    size_t n = 0;
    for (const auto& g : gateways) n += g->requests().size();
    return n;
  }
};

TEST(LanChainFirstContact, TwoHonestGatewaysGiveAStoredChainSwarm) {
  FirstContactProfile p;
  p.add_gateway();
  p.add_gateway({.route = RosterRoute::BoundaryNotYet});
  FakeRelay& anchor = p.add_anchor();
  p.document.anchors.push_back(
      {.kind = AnchorKind::Clearnet, .endpoint = "https://dropped.test", .spki_sha256 = "abc"});

  ::testing::internal::CaptureStderr();
  const auto outcome = rootless_entry(p.db, p.document, kNow, generated_chain());
  EXPECT_EQ(stderr_lines(::testing::internal::GetCapturedStderr()),
            std::vector<std::string>{
                "[lan] bootstrap anchor https://dropped.test dropped: spki_sha256 не 64 hex: \"abc\""});
  EXPECT_EQ(outcome, SyncOutcome::Updated);
  EXPECT_EQ(anchor.requests().size(), 1u);

  auto stored = swarm::stored_chain_swarm(p.db, kNow);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->chain_id, kChain);
  EXPECT_EQ(stored->genesis, genesis_display());
  EXPECT_EQ(stored->roster_epoch, 5u);
  EXPECT_EQ(stored->endpoints.size(), 5u);
  EXPECT_EQ(stored->verified_at, kNow);
  EXPECT_TRUE(stored->anchored);
  auto line = messenger_app::first_contact::stored_handshake_outcome(p.db);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("accepted epoch=5")) << *line;
  EXPECT_EQ(messenger_store::get_blob(p.db, kLastSyncAtKey),
            (base::Bytes{0, 0, 0, 0, 0x71, 0x3f, 0xb3, 0x00}));
  EXPECT_TRUE(messenger_store::get_blob(p.db, messenger_app::first_contact::kProvenHeadersKey));
}

TEST(LanChainFirstContact, ABadGenesisRefusesAfterTheHarvestAndABadProxyBeforeIt) {
  {
    FirstContactProfile p;
    p.add_gateway();
    p.add_gateway();
    FakeRelay& anchor = p.add_anchor();
    p.document.genesis_hash = "not a genesis";
    auto answer = chain_first_contact(p.walk());
    ASSERT_TRUE(std::holds_alternative<Error>(answer.value));
    EXPECT_EQ(std::get<Error>(answer.value),
              (Error{Error::RootNotHex{"bootstrap.tbs genesis_hash", "not a genesis"}}));
    EXPECT_EQ(anchor.requests().size(), 1u);
    EXPECT_EQ(p.gateway_requests(), 0u);
  }
  {
    FirstContactProfile p;
    p.add_gateway();
    p.add_gateway();
    FakeRelay& anchor = p.add_anchor();
    const RootlessWalk walk = p.walk(TransportConfig::socks5("ftp://127.0.0.1:1", true));
    auto answer = chain_first_contact(walk);
    ASSERT_TRUE(std::holds_alternative<RootlessAnswer::TransportRefused>(answer.value));
    EXPECT_EQ(std::get<RootlessAnswer::TransportRefused>(answer.value).text, "invalid proxy");
    EXPECT_EQ(anchor.requests().size(), 0u);
    EXPECT_EQ(p.gateway_requests(), 0u);

    EXPECT_EQ(settle_rootless_walk(p.db, walk, answer), SyncOutcome::RegistryUnreachable);
    EXPECT_EQ(messenger_app::first_contact::stored_handshake_outcome(p.db),
              "refused " + messenger_app::first_contact::display(Error{Error::TooFewClaims{
                               {{"transport", "invalid proxy"}}, 0, 2}}));
    // A transport refusal leaves no sync stamp.
    EXPECT_FALSE(messenger_store::get_blob(p.db, kLastSyncAtKey));
  }
}

TEST(LanChainFirstContact, AnEmptyChainRosterFromTwoSourcesMakesTheAnchorsThePreRegistrationSwarm) {
  const SourceRefusal empty_a{"https://a.test", "проверенный ростер цепи пуст"};
  const SourceRefusal empty_b{"https://b.test", "проверенный ростер цепи пуст"};
  const SourceRefusal other{"https://c.test", "шлюз не ответил"};
  struct Case {
    const char* name;
    Error error;
    SyncOutcome outcome;
  } cases[] = {
      {"two empty, none usable", {Error::TooFewClaims{{empty_a, other, empty_b}, 0, 2}},
       SyncOutcome::NoChainRelaysYet},
      {"one empty", {Error::TooFewClaims{{empty_a, other}, 0, 2}},
       SyncOutcome::RegistryUnreachable},
      {"two empty beside a usable one", {Error::TooFewClaims{{empty_a, empty_b}, 1, 2}},
       SyncOutcome::RegistryUnreachable},
  };
  for (const auto& c : cases) {
    FirstContactProfile p;
    p.document.anchors.push_back({.kind = AnchorKind::Clearnet,
                                  .endpoint = "https://anchor.test/",
                                  .spki_sha256 = std::string(64, 'a')});
    const RootlessWalk walk = p.walk();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(settle_rootless_walk(p.db, walk, {c.error}), c.outcome) << c.name;
    EXPECT_EQ(stderr_lines(::testing::internal::GetCapturedStderr()),
              std::vector<std::string>{"[lan] chain roster refused: " +
                                       messenger_app::first_contact::display(c.error)})
        << c.name;
    auto anchors = swarm::stored_bootstrap_anchor_swarm(p.db, kNow);
    EXPECT_EQ(anchors.has_value(), c.outcome == SyncOutcome::NoChainRelaysYet) << c.name;
    if (anchors) {
      EXPECT_EQ(anchors->anchors.at(0).base, "https://anchor.test") << c.name;
    }
    EXPECT_FALSE(swarm::stored_chain_swarm(p.db, kNow)) << c.name;
    EXPECT_TRUE(messenger_store::get_blob(p.db, kLastSyncAtKey)) << c.name;
  }
}

TEST(LanChainFirstContact, AnEntryIsDueOnlyForAProfileWithNoOtherSource) {
  using messenger_app::relay_bootstrap::BootstrapState;
  struct Case {
    const char* name;
    std::function<void(messenger_store::EncryptedDb&)> prepare;
    bool accepted;  // the bootstrap file settles as accepted
    bool due;
  } cases[] = {
      {"nothing else", [](auto&) {}, true, true},
      {"the file refused", [](auto&) {}, false, false},
      {"a registry",
       [](auto& db) {
         t::put(db, kLanConfigKey,
                base::as_bytes(R"({"registry_url":"https://reg.test","root_pubkey_hex":"",)"
                               R"("ca_path":"","network":""})"));
       },
       true, false},
      {"a pinned root",
       [](auto& db) {
         auto key = MUST(base::from_hex_fixed<32>(testing::test_root_hex()));
         ASSERT_TRUE(swarm::pin_root_pubkey(db, key));
       },
       true, false},
      {"a fresh chain swarm",
       [](auto& db) {
         swarm::ChainSwarm chain{.chain_id = std::string(kChain),
                                 .genesis = genesis_display(),
                                 .verified_at = int64_t(now()),
                                 .endpoints = {{.label = "r", .https = "https://r.test"}}};
         ASSERT_TRUE(swarm::store_chain_swarm(db, chain));
       },
       true, false},
  };
  for (const auto& c : cases) {
    FirstContactProfile p;
    c.prepare(p.db);
    int settled = 0;
    const SettleBootstrap settle = [&](messenger_store::EncryptedDb&, const LanConfig&) {
      ++settled;
      if (!c.accepted) return BootstrapState{BootstrapState::NotInBuild{}};
      return BootstrapState{BootstrapState::Accepted{p.document, true}};
    };
    auto walk = rootless_walk_due(p.db, {}, settle, generated_chain());
    EXPECT_EQ(walk.has_value(), c.due) << c.name;
    if (walk) {
      EXPECT_EQ(walk->document, p.document);
      EXPECT_EQ(walk->handshake, (messenger_app::first_contact::HandshakeRetry{4s, 16, 3}));
      EXPECT_EQ(walk->descriptors, (messenger_app::first_contact::DescriptorRetry{1s, 4}));
      EXPECT_TRUE(walk->mailbox && walk->mailbox->starts_with("mb-"));
    }
    // No checkpoint audit is owed by a fresh profile.
    EXPECT_FALSE(checkpoint_walk_due(p.db, {}, settle, generated_chain())) << c.name;
  }
  EXPECT_EQ(wire_json::to_json(EntryProgressDto{.height = 990, .target = 1000}),
            R"({"height":990,"target":1000})");
}

// The handshake after adoption, over gateways the case adds to the file or saves in the profile,
// with the descriptors of one relay-list source.
struct Adoption {
  FirstContactProfile p;
  FakeRelay source{roster_descriptors()};
  std::vector<std::string> sources{source.base()};
  std::vector<GatewayTarget> file_gateways;
  std::vector<SourceRefusal> dropped{{"https://dropped.test", "spki_sha256 не 64 hex: \"x\""}};
  LanConfig record;

  void run() {
    handshake_after_adoption(p.db, {.record = record,
                                    .network = kChain,
                                    .sources = sources,
                                    .pins = {},
                                    .gateways = file_gateways,
                                    .dropped = dropped});
  }
  std::optional<std::string> outcome() {
    return messenger_app::first_contact::stored_handshake_outcome(p.db);
  }
};

std::string refused(const Error& error) {
  return "refused " + messenger_app::first_contact::display(error);
}

TEST(LanHandshakeAfterAdoption, TooFewGatewaysOrNoMailboxAskNobody) {
  struct Case {
    const char* name;
    bool saved_equal;    // the profile's saved gateway is the file's, written with a "/"
    bool second_file;    // the file names a second gateway
    bool no_mailbox;     // the mailbox key cannot be stored
    Error error;
  } cases[] = {
      {"one gateway", false, false, false,
       {Error::TooFewClaims{{{"config", std::string(kFewerThanTwoGateways)}}, 1, 2}}},
      {"the saved gateway is the file's", true, false, false,
       {Error::TooFewClaims{{{"config", std::string(kFewerThanTwoGateways)}}, 1, 2}}},
      {"no mailbox", false, true, true,
       {Error::TooFewClaims{{{"config", std::string(kNoMailboxYet)}}, 2, 2}}},
  };
  for (const auto& c : cases) {
    Adoption a;
    FakeGateway& first = a.p.add_gateway();
    a.file_gateways.push_back(GatewayTarget::unpinned(first.base()));
    if (c.second_file) {
      FakeGateway& second = a.p.add_gateway();
      a.file_gateways.push_back(GatewayTarget::unpinned(second.base()));
    }
    if (c.saved_equal) {
      ASSERT_TRUE(messenger_app::registration::save_gateway(a.p.db, {.url = first.base() + "/"}));
    }
    if (c.no_mailbox) t::refuse_kv_writes(a.p.db, "%blinding%");
    a.run();
    EXPECT_EQ(a.outcome(), refused(c.error)) << c.name;
    EXPECT_EQ(a.p.gateway_requests(), 0u) << c.name;
    EXPECT_EQ(a.source.requests().size(), 0u) << c.name;
  }
}

TEST(LanHandshakeAfterAdoption, AGatewayOfBothListsIsAskedOnceWithTheFilesPin) {
  Adoption a;
  FakeGateway pinned(ht::TestCertificate::make({.ip_address = "127.0.0.1"}));
  serve(pinned, {.genesis_display = genesis_display()});
  a.file_gateways.push_back({pinned.base(), pinned.pin()});
  FakeGateway& saved = a.p.add_gateway();
  ASSERT_TRUE(messenger_app::registration::save_gateway(
      a.p.db, {.url = pinned.base() + "/", .backup_url = saved.base()}));
  a.run();
  auto line = a.outcome();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("accepted epoch=5")) << *line;
  EXPECT_EQ(asked(pinned, "/network/roster/v2"), 1u);
  EXPECT_EQ(asked(saved, "/network/roster/v2"), 1u);
  EXPECT_EQ(a.source.requests().size(), 1u);
}

TEST(LanHandshakeAfterAdoption, TwoFailingGatewaysOfThreeLeaveOneOfTwo) {
  Adoption a;
  FakeGateway& good = a.p.add_gateway();
  FakeGateway& failing = a.p.add_gateway();
  failing.answer("/network/roster/v2", {.status = 500, .body = "{}"});
  const std::string refused_port = "http://127.0.0.1:1";
  a.file_gateways = {GatewayTarget::unpinned(good.base()), GatewayTarget::unpinned(refused_port),
                     GatewayTarget::unpinned(failing.base())};
  a.run();
  auto line = a.outcome();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("refused пригодных заявлений о ростере 1, нужно 2; отказы: "))
      << *line;
  const size_t dropped_at = line->find("https://dropped.test");
  const size_t refused_at = line->find(refused_port);
  const size_t failing_at = line->find(failing.base());
  EXPECT_NE(dropped_at, std::string::npos) << *line;
  EXPECT_LT(dropped_at, refused_at) << *line;
  EXPECT_LT(refused_at, failing_at) << *line;
  EXPECT_EQ(line->find(good.base()), std::string::npos) << *line;
}

TEST(LanWalkRace, AStopCheckTrueFromTheStartSendsNothing) {
  FirstContactProfile p;
  p.add_gateway();
  p.add_gateway();
  FakeRelay& anchor = p.add_anchor();
  int checks = 0;
  EXPECT_FALSE(ask_rootless_walk(p.walk(), [&] { return ++checks > 0; }));
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(anchor.accepted(), 0);
  EXPECT_EQ(p.gateway_requests(), 0u);
}

TEST(LanWalkRace, AStopWhileAGatewayStallsEndsTheWalkAtOnce) {
  FirstContactProfile p;
  FakeGateway& stalling = p.add_gateway();
  p.add_gateway();
  p.add_anchor();
  std::atomic<bool> locked = false;
  std::atomic<std::chrono::steady_clock::time_point::rep> stalled_at = 0;
  stalling.stop_at_request(1, [&] {
    stalled_at = std::chrono::steady_clock::now().time_since_epoch().count();
    locked = true;
  });
  const RootlessWalk walk = p.walk();
  EXPECT_FALSE(ask_rootless_walk(walk, [&] { return locked.load(); }));
  const auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
  ASSERT_TRUE(locked);
  // The stalled request was aborted within a few polls, long before the client's time-out
  // would have ended it.
  EXPECT_LT(std::chrono::steady_clock::duration(ended - stalled_at.load()),
            messenger_relay_client::testing::kStopPromptness);
}

TEST(LanWalkRace, ACheckpointWalkAuditsOverTheFilesGatewaysUntilStopped) {
  const messenger_gateway_client::testing::AuditedChain chain;
  const std::string genesis = messenger_gateway_client::display_hex(chain.genesis);
  for (bool stopped : {false, true}) {
    FirstContactProfile p;
    FakeGateway gateway;
    gateway.answer_json("/server/info", R"({"network":"testnet","genesis_hash":")" + genesis +
                                            R"(","best_height":1010})");
    chain.serve_audit_pages(gateway, 990);
    std::atomic<bool> locked = false;
    if (stopped) gateway.stop_at_request(2, [&] { locked = true; });  // 1 is the server check
    p.document.genesis_hash = genesis;
    p.document.gateways = {{.url = "https://unpinned.test"}, {.url = gateway.base()}};
    RootlessWalk walk = p.walk();
    walk.headers = chain.memory(990);
    const auto started = std::chrono::steady_clock::now();
    ask_checkpoint_walk(walk, [&] { return locked.load(); });
    const auto state = walk.headers->checkpoint_status()->state;
    if (stopped) {
      EXPECT_EQ(state, messenger_gateway_client::proven_headers::CheckpointState::Pending);
      EXPECT_LT(std::chrono::steady_clock::now() - started,
                messenger_relay_client::testing::kStopPromptness);
    } else {
      EXPECT_EQ(state, messenger_gateway_client::proven_headers::CheckpointState::Verified);
    }
  }
}

TEST(LanWalkRace, ACheckpointWalkWithNothingToWalkEndsWithoutAsking) {
  struct Case {
    const char* name;
    std::string genesis;
    std::string gateway;
  } cases[] = {
      {"genesis not hex", "not a genesis", "http://127.0.0.1:1"},
      {"no gateway client", genesis_display(), "https://gateway.test"},
  };
  for (const auto& c : cases) {
    FirstContactProfile p;
    p.document.genesis_hash = c.genesis;
    p.document.gateways.push_back({.url = c.gateway});
    int checks = 0;
    ask_checkpoint_walk(p.walk(), [&] { return ++checks > 100; });
    EXPECT_EQ(checks, 0) << c.name;
  }
}

TEST(LanChainFirstContact, ARefreshWithNoSourceAndNoRootEntersFromTheChain) {
  using messenger_app::relay_bootstrap::BootstrapState;
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped at the anchor" : "run to the end");
    FirstContactProfile p;
    p.add_gateway();
    p.add_gateway({.route = RosterRoute::BoundaryNotYet});
    FakeRelay& anchor = p.add_anchor();
    std::stop_source stop;
    if (stopped) anchor.stop_at_request(1, [&] { stop.request_stop(); });

    const uint64_t from = now();
    auto outcome = refresh_relay_list_with({BootstrapState::Accepted{p.document, false}}, p.db,
                                           LanConfig{}, stop.get_token(), generated_chain());
    // The anchor is asked for descriptors by the walk; the refresh itself fetches no list.
    ASSERT_EQ(anchor.requests().size(), 1u);
    EXPECT_EQ(anchor.requests()[0].path, "/v1/roster/descriptors");
    auto stamp = messenger_store::get_blob(p.db, kLastSyncAtKey);
    if (stopped) {
      EXPECT_EQ(outcome, std::nullopt);
      EXPECT_EQ(p.gateway_requests(), 0u);
      EXPECT_FALSE(stamp);
      EXPECT_FALSE(messenger_app::first_contact::stored_handshake_outcome(p.db));
      continue;
    }
    EXPECT_EQ(outcome, SyncOutcome::Updated);
    EXPECT_TRUE(swarm::stored_chain_swarm(p.db, int64_t(now())));
    ASSERT_TRUE(stamp);
    ASSERT_EQ(stamp->size(), 8u);
    EXPECT_GE(base::load_be64(stamp->data()), from);
  }
}

}  // namespace
}  // namespace app_lib::lan
