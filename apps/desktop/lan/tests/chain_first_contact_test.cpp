// Chain-first contact and its settlement, on a real profile database against loopback gateways
// serving a generated chain and anchors serving its roster's descriptors (the roster handshake
// after adoption and the walks' stop race are tested beside it).
#include "app_lib/lan/chain_first_contact.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "app_lib/lan/relay_list_refresh.h"
#include "app_lib/lan/walk_race.h"
#include "base/canonical.h"
#include "first_contact_profile.h"
#include "json/codec.h"
#include "lan_test_support.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/chain_swarms.h"
#include "messenger_app/face/testing/chain_walks.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/first_contact/testing/chain_gateways.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_registration/bootstrap.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/kv.h"

namespace app_lib::lan {
namespace {

using messenger_app::testing::kLanConfigKey;

using messenger_app::testing::kLastSyncAtKey;

using namespace std::chrono_literals;
using namespace messenger_app::first_contact::testing;
using messenger_app::first_contact::RosterHandshakeError;
using messenger_app::first_contact::SourceRefusal;
using messenger_registration::bootstrap::AnchorKind;
using messenger_relay_client::testing::FakeRelay;
using Error = RosterHandshakeError;
namespace t = messenger_app::testing;
namespace face = messenger_app::face;

using testing::FirstContactProfile;
using testing::generated_chain;
using testing::genesis_display;
using testing::kChain;
using testing::kNow;
using testing::refused;

// Splits captured text into lines. Empty text gives an empty list, and a closing newline adds no
// empty entry.
std::vector<std::string> stderr_lines(std::string text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LanChainFirstContact, TwoHonestGatewaysGiveAStoredChainSwarm) {
  FirstContactProfile p;
  p.add_gateway();
  // The second gateway answers by another route plan, and both must still end in claims that
  // agree, as two are needed.
  p.add_gateway({.route = RosterRoute::BoundaryNotYet});
  FakeRelay& anchor = p.add_anchor();
  // This pin has three characters instead of 64. The anchor is dropped with one line on standard
  // error, and the entry goes on with the anchor that is left.
  p.document.anchors.push_back(
      {.kind = AnchorKind::Clearnet, .endpoint = "https://dropped.test", .spki_sha256 = "abc"});

  ::testing::internal::CaptureStderr();
  // Covers the whole entry in one call: the walk over anchors and gateways and the settling of its
  // answer in the profile. kNow is passed as the clock, so the stored times can be compared
  // exactly.
  const auto outcome = rootless_entry(core(), p.db, face::testing::bootstrap_document(p.document),
                                      {}, kNow, generated_chain());
  EXPECT_EQ(
      stderr_lines(::testing::internal::GetCapturedStderr()),
      std::vector<std::string>{
          "[lan] bootstrap anchor https://dropped.test dropped: spki_sha256 не 64 hex: \"abc\""});
  EXPECT_EQ(outcome, SyncOutcome::Updated);
  // One request is enough: the descriptors are gathered once and not again for each gateway.
  EXPECT_EQ(anchor.requests().size(), 1u);

  auto stored = face::testing::stored_chain_swarm(p.db, kNow);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->chain_id, kChain);
  EXPECT_EQ(stored->genesis, genesis_display());
  EXPECT_EQ(stored->roster_epoch, 5u);
  EXPECT_EQ(stored->endpoints.size(), 5u);
  EXPECT_EQ(stored->verified_at, kNow);
  EXPECT_TRUE(stored->anchored);
  auto line = messenger_app::face::core_session().first_contact().stored_handshake_outcome(p.db);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("accepted epoch=5")) << *line;
  // The stamp is a big-endian 64-bit number of seconds: kNow is 1900000000, which is 0x713fb300.
  EXPECT_EQ(messenger_store::get_blob(store_of(p.db), kLastSyncAtKey),
            (base::Bytes{0, 0, 0, 0, 0x71, 0x3f, 0xb3, 0x00}));
  EXPECT_TRUE(messenger_store::get_blob(store_of(p.db), messenger_app::testing::kProvenHeadersKey));
}

TEST(LanChainFirstContact, ABadGenesisRefusesAfterTheHarvestAndABadProxyBeforeIt) {
  {
    FirstContactProfile p;
    p.add_gateway();
    p.add_gateway();
    FakeRelay& anchor = p.add_anchor();
    // Changed before walk() is called, since the plan is built from the document as it stands
    // then.
    p.document.genesis_hash = "not a genesis";
    auto answer = chain_first_contact(p.walk());
    EXPECT_EQ(face::testing::answer_refusal(answer),
              (Error{Error::RootNotHex{"bootstrap.tbs genesis_hash", "not a genesis"}}));
    // The descriptors are gathered before the genesis is read, so the anchor has been asked once,
    // while no gateway is asked without a valid root.
    EXPECT_EQ(anchor.requests().size(), 1u);
    EXPECT_EQ(p.gateway_requests(), 0u);
  }
  {
    FirstContactProfile p;
    p.add_gateway();
    p.add_gateway();
    FakeRelay& anchor = p.add_anchor();
    // A SOCKS5 transport with an "ftp" address cannot be built. That is found before anything is
    // sent, so neither anchors nor gateways see a request.
    const RootlessWalk walk = p.walk(TransportConfig::socks5("ftp://127.0.0.1:1", true));
    auto answer = chain_first_contact(walk);
    EXPECT_EQ(face::testing::answer_transport_refusal(answer), "invalid proxy");
    EXPECT_EQ(anchor.requests().size(), 0u);
    EXPECT_EQ(p.gateway_requests(), 0u);

    // chain_first_contact() only returns its answer; this second step writes it to the profile. A
    // transport refusal is stored in the form of a handshake refusal, with "transport" as the
    // source and 0 usable claims of the 2 needed.
    EXPECT_EQ(settle_rootless_walk(p.db, walk, answer), SyncOutcome::RegistryUnreachable);
    EXPECT_EQ(messenger_app::face::core_session().first_contact().stored_handshake_outcome(p.db),
              "refused " + messenger_app::first_contact::display(
                               Error{Error::TooFewClaims{{{"transport", "invalid proxy"}}, 0, 2}}));
    // A transport refusal leaves no sync stamp.
    EXPECT_FALSE(messenger_store::get_blob(store_of(p.db), kLastSyncAtKey));
  }
}

TEST(LanChainFirstContact, AnEmptyChainRosterFromTwoSourcesMakesTheAnchorsThePreRegistrationSwarm) {
  const SourceRefusal empty_a{"https://a.test", "проверенный ростер цепи пуст"};
  const SourceRefusal empty_b{"https://b.test", "проверенный ростер цепи пуст"};
  const SourceRefusal other{"https://c.test", "шлюз не ответил"};
  // The numbers after the refusals are the usable claims and the claims needed. Only two empty
  // rosters with no usable claim count as a chain without relays yet. A single empty one may be
  // one gateway's word, and a usable claim beside them contradicts it.
  struct Case {
    const char* name;
    Error error;
    SyncOutcome outcome;
  } cases[] = {
      {"two empty, none usable",
       {Error::TooFewClaims{{empty_a, other, empty_b}, 0, 2}},
       SyncOutcome::NoChainRelaysYet},
      {"one empty",
       {Error::TooFewClaims{{empty_a, other}, 0, 2}},
       SyncOutcome::RegistryUnreachable},
      {"two empty beside a usable one",
       {Error::TooFewClaims{{empty_a, empty_b}, 1, 2}},
       SyncOutcome::RegistryUnreachable},
  };
  for (const auto& c : cases) {
    FirstContactProfile p;
    // The closing slash is deliberate: the stored anchor is expected without it.
    p.document.anchors.push_back({.kind = AnchorKind::Clearnet,
                                  .endpoint = "https://anchor.test/",
                                  .spki_sha256 = std::string(64, 'a')});
    const RootlessWalk walk = p.walk();
    ::testing::internal::CaptureStderr();
    // The answer is made up and settled directly, so no gateway is needed and each mix of refusals
    // can be given exactly.
    EXPECT_EQ(settle_rootless_walk(p.db, walk, face::testing::refused_answer(c.error)), c.outcome)
        << c.name;
    EXPECT_EQ(stderr_lines(::testing::internal::GetCapturedStderr()),
              std::vector<std::string>{"[lan] chain roster refused: " +
                                       messenger_app::first_contact::display(c.error)})
        << c.name;
    // The anchors become the swarm only in the first case. In the others the profile must stay
    // without one, or an outage would pass for an empty chain.
    auto anchors = face::testing::stored_bootstrap_anchor_swarm(p.db, kNow);
    EXPECT_EQ(anchors.has_value(), c.outcome == SyncOutcome::NoChainRelaysYet) << c.name;
    if (anchors) {
      EXPECT_EQ(anchors->anchors.at(0).base, "https://anchor.test") << c.name;
    }
    EXPECT_FALSE(face::core_session().relays().has_fresh_chain_swarm(p.db, kNow)) << c.name;
    // Unlike a transport refusal, a refused roster leaves a sync stamp in every case here.
    EXPECT_TRUE(messenger_store::get_blob(store_of(p.db), kLastSyncAtKey)) << c.name;
  }
}

TEST(LanChainFirstContact, AnEntryIsDueOnlyForAProfileWithNoOtherSource) {
  using messenger_app::face::BootstrapState;
  // `prepare` gives the profile at most one other source. Each of them alone, a registry, a pinned
  // root or a fresh swarm, is enough to make the entry not due even though the file is accepted.
  struct Case {
    const char* name;
    std::function<void(messenger_app::face::Profile&)> prepare;
    bool accepted;  // the bootstrap file settles as accepted
    bool due;
  } cases[] = {
      {"nothing else", [](auto&) {}, true, true},
      {"the file refused", [](auto&) {}, false, false},
      {"a registry",
       [](auto& db) {
         t::put(store_of(db), kLanConfigKey,
                base::as_bytes(R"({"registry_url":"https://reg.test","root_pubkey_hex":"",)"
                               R"("ca_path":"","network":""})"));
       },
       true, false},
      {"a pinned root",
       [](auto& db) {
         auto key = MUST(base::from_hex_fixed<32>(testing::test_root_hex()));
         ASSERT_TRUE(face::core_session().relays().pin_root_pubkey(db, key));
       },
       true, false},
      {"a fresh chain swarm",
       [](auto& db) {
         // Stamped with the real clock and not kNow, because rootless_walk_due() is given no time
         // and judges freshness by itself.
         face::testing::ChainSwarm chain{.chain_id = std::string(kChain),
                                         .genesis = genesis_display(),
                                         .verified_at = int64_t(now()),
                                         .endpoints = {{.label = "r", .https = "https://r.test"}}};
         ASSERT_TRUE(face::testing::store_chain_swarm(db, chain));
       },
       true, false},
  };
  for (const auto& c : cases) {
    FirstContactProfile p;
    c.prepare(p.db);
    int settled = 0;
    // Takes the place of the real settling, so the case decides the bootstrap state without a
    // signed file or an environment variable.
    const SettleBootstrap settle = [&](messenger_app::face::Profile&, const LanConfig&) {
      ++settled;
      if (!c.accepted) return BootstrapState{BootstrapState::NotInBuild{}};
      return face::testing::accepted_bootstrap(p.document, true);
    };
    auto walk = rootless_walk_due(core(), p.db, {}, settle, generated_chain());
    EXPECT_EQ(walk.has_value(), c.due) << c.name;
    if (walk) {
      EXPECT_EQ(face::testing::walk_document(*walk), p.document);
      // These are the pauses and limits of a real walk. FirstContactProfile::walk() shortens the
      // pauses for the tests, so they are checked on a plan that did not come from it.
      EXPECT_EQ(face::testing::walk_handshake(*walk),
                (messenger_app::first_contact::HandshakeRetry{4s, 16, 3}));
      EXPECT_EQ(face::testing::walk_descriptors(*walk),
                (messenger_app::first_contact::DescriptorRetry{1s, 4}));
      // The plan must already carry a mailbox, although nothing in the test created one for the
      // profile.
      const auto& mailbox = face::testing::walk_mailbox(*walk);
      EXPECT_TRUE(mailbox && mailbox->starts_with("mb-"));
    }
    // No checkpoint audit is owed by a fresh profile.
    EXPECT_FALSE(checkpoint_walk_due(core(), p.db, {}, settle, generated_chain())) << c.name;
  }
  // Fixes the field names and their order on the wire, with the heights as bare numbers.
  EXPECT_EQ(wire_json::to_json(EntryProgressDto{.height = 990, .target = 1000}),
            R"({"height":990,"target":1000})");
}

TEST(LanChainFirstContact, ARefreshWithNoSourceAndNoRootEntersFromTheChain) {
  using messenger_app::face::BootstrapState;
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped at the anchor" : "run to the end");
    FirstContactProfile p;
    p.add_gateway();
    p.add_gateway({.route = RosterRoute::BoundaryNotYet});
    FakeRelay& anchor = p.add_anchor();
    std::stop_source stop;
    // The stop is requested from within the anchor's first request, so it lands in the middle of
    // the walk at the same point on each run.
    if (stopped) anchor.stop_at_request(1, [&] { stop.request_stop(); });

    // Taken before the refresh, which stamps by the real clock; the stamp cannot be older than
    // this.
    const uint64_t from = now();
    auto outcome = refresh_relay_list_with(
        messenger_app::face::core_session(), face::testing::accepted_bootstrap(p.document, false),
        p.db, LanConfig{}, std::nullopt, stop.get_token(), generated_chain());
    // The anchor is asked for descriptors by the walk; the refresh itself fetches no list.
    ASSERT_EQ(anchor.requests().size(), 1u);
    EXPECT_EQ(anchor.requests()[0].path, "/v1/roster/descriptors");
    auto stamp = messenger_store::get_blob(store_of(p.db), kLastSyncAtKey);
    // A stopped refresh has no outcome and leaves no trace: no gateway is asked, and neither a
    // stamp nor a handshake line is written, so the profile does not look as if it had synced or
    // been refused.
    if (stopped) {
      EXPECT_EQ(outcome, std::nullopt);
      EXPECT_EQ(p.gateway_requests(), 0u);
      EXPECT_FALSE(stamp);
      EXPECT_FALSE(
          messenger_app::face::core_session().first_contact().stored_handshake_outcome(p.db));
      continue;
    }
    EXPECT_EQ(outcome, SyncOutcome::Updated);
    EXPECT_TRUE(face::core_session().relays().has_fresh_chain_swarm(p.db, int64_t(now())));
    ASSERT_TRUE(stamp);
    // The size is asserted first because load_be64 reads eight bytes from the pointer without
    // knowing the length.
    ASSERT_EQ(stamp->size(), 8u);
    EXPECT_GE(base::load_be64(stamp->data()), from);
  }
}
}  // namespace
}  // namespace app_lib::lan
