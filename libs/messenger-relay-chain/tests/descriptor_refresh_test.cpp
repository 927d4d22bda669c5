/*
 * Follows signed peer descriptors from the gateway into a relay's cache and checks what is kept,
 * dropped and reported on the way. The gateway's roster, cut down to the verified members, gives
 * the chain's anchors; the harvest gives candidate descriptors; a refresh pass then prunes the
 * cache, accepts what matches an anchor and names each member it could not serve. Sequence floors
 * outlive the descriptors they came from and keep an older number from being taken again. The last
 * tests cover taking the cache over from the mail's file and the waits between retries, with times
 * passed in instead of slept.
 */
#include "messenger_relay_server/descriptor_refresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>

#include "base/encoding.h"
#include "descriptor_fixture.h"
#include "json/codec.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/testing/roster_gateway.h"
#include "messenger_registration/testing/roster_fixture.h"
#include "http/testing/certificates.h"
#include "http/testing/loopback_server.h"
#include "messenger_relay_server/announce_seq.h"
#include "messenger_relay_server/membership.h"
#include "messenger_relay_server/testing/relay_fixture.h"

namespace messenger_relay_server {
namespace {

namespace rd = roster_descriptors;
namespace roster_v2 = messenger_gateway_client::roster_v2;
using descriptor_testing::anchor_for;
using descriptor_testing::private_store;
using descriptor_testing::public_of;
using descriptor_testing::signed_by;

// A seed byte determines a relay's whole key pair, so these bytes identify the relays in all the
// tests below. Bytes written out in a test, such as 0x44 or 0x50, are relays that play one special
// part there.
constexpr uint8_t kOwnSeed = 0x40;
constexpr uint8_t kA = 0x41;
constexpr uint8_t kB = 0x42;
constexpr uint8_t kC = 0x43;

// The form in which relays are named in failures, reports and the list of peers.
std::string key_hex(uint8_t seed) { return rd::hex(public_of(seed)); }

// A member has either a record or the reason why it has none; a test fills in one of the two.
roster_v2::RosterV2Member member(uint8_t seed, std::optional<roster_v2::RosterTrep> trep,
                                 std::string reason = "") {
  roster_v2::RosterV2Member m;
  m.placement.relay_id = public_of(seed);
  m.trep_anchor = std::move(trep);
  m.trep_unavailable_reason = std::move(reason);
  return m;
}

// Sequence, validity and hash follow the descriptor. The address is a fixed loopback one and is
// not taken from the descriptor's own URL.
roster_v2::RosterTrep trep_of(const rd::SignedRelayDescriptor& d) {
  roster_v2::RosterTrep trep;
  trep.seq = d.seq;
  trep.valid_until_height = d.valid_until_height;
  trep.addr_type = "ipv4";
  trep.addr = "127.0.0.1";
  trep.port = 443;
  trep.anchor_hash = base::to_hex(d.anchor_hash());
  return trep;
}

TEST(RosterDescriptorRefresh, AnchorsOfTheVerifiedMembers) {
  auto a = signed_by(kA, 3, 30000);
  // A record whose hash does not read; the failure must stay with this member and not spoil the
  // whole answer.
  auto broken = trep_of(a);
  broken.anchor_hash = "zz";
  roster_v2::RosterV2 roster;
  roster.trep_available = true;
  roster.tip_height = 1200;
  // kA appears twice: the first entry gives its anchor, and the later one without a record must
  // neither replace it nor add a failure.
  roster.members = {member(0x50, trep_of(a)),  // not verified: skipped
                    member(kA, trep_of(a)), member(kA, std::nullopt, "later duplicate"),
                    member(kB, std::nullopt, "no record yet"), member(kC, broken)};
  // 0x44 is verified but missing from the roster, the opposite of 0x50, which the roster names and
  // nobody verified. The first must be reported, the second ignored.
  std::vector verified{public_of(kA), public_of(kB), public_of(kC), public_of(0x44)};
  auto chain = rd::anchors_from_roster_v2(roster, verified).value();
  EXPECT_EQ(chain.height, 1200u);
  // Four verified members give one anchor and three failures, so none of them disappears silently.
  ASSERT_EQ(chain.anchors.size(), 1u);
  EXPECT_EQ(chain.anchors[0].anchor_hash, a.anchor_hash());
  EXPECT_EQ(chain.anchors[0].seq, 3u);
  ASSERT_EQ(chain.failures.size(), 3u);
  EXPECT_EQ(chain.failures[0], rd::Named(key_hex(kB), "нет записи TREP: no record yet"));
  EXPECT_EQ(chain.failures[1].first, key_hex(kC));
  EXPECT_EQ(chain.failures[1].second, "trep.anchor_hash \"zz\" — не 64 hex");
  EXPECT_EQ(chain.failures[2], rd::Named(key_hex(0x44), "шлюз не назвал этого члена в ростере v2"));

  // The tip is held as 32 bits in the anchors, so 4294967296 does not fit and refuses the whole
  // answer. The cast comes before the addition, since UINT32_MAX + 1 in unsigned arithmetic would
  // wrap to 0.
  roster.tip_height = int64_t(UINT32_MAX) + 1;
  EXPECT_EQ(rd::display(rd::anchors_from_roster_v2(roster, verified).error()),
            "вершина 4294967296 вне высот записи TREP");
  // The tip is still out of range here, but the message is about the missing records, so their
  // availability is checked first.
  roster.trep_available = false;
  roster.trep_unavailable_reason = "node too old";
  EXPECT_EQ(rd::display(rd::anchors_from_roster_v2(roster, verified).error()),
            "в ростере шлюза нет записей TREP: node too old");
  EXPECT_EQ(rd::display(rd::AnchorSource{rd::AnchorSource::Kind::NoVerifiedRoster}),
            "проверенного ростера ещё нет — чужие дескрипторы принимать не для кого");
}

TEST(RosterDescriptorRefresh, GatewayBodyKeepsEntriesByName) {
  auto a = signed_by(kA, 3, 30000);
  // One body with the accepted oddities: unknown fields inside an entry and at the top, a
  // descriptor that does not parse, an entry named by source instead of relay_id, and a failure
  // without a reason.
  std::string body =
      R"({"descriptors":[{"relay_id":"aa","descriptor":)" + wire_json::to_json(a) +
      R"(,"extra":1},{"source":"src-b","descriptor":{"nope":true}}],)"
      R"("failures":[{"relay_id":"cc","reason":"timed out"},{"source":"s"}],"x":[1]})";
  auto read = rd::descriptors_from_gateway_body(base::as_bytes(body)).value();
  // The entry is labelled "aa", which is not the key of this relay, and is returned all the same:
  // reading the body does not compare the label with the descriptor.
  EXPECT_EQ(read.descriptors, std::vector{a});
  // The entry that did not parse is listed ahead of the failures the gateway reported, and a
  // missing reason becomes an empty text.
  EXPECT_EQ(read.failures,
            (std::vector<rd::Named>{{"src-b", "байты не разбираются как подписанный дескриптор"},
                                    {"cc", "timed out"},
                                    {"s", ""}}));
  auto empty = rd::descriptors_from_gateway_body(base::as_bytes("{}")).value();
  EXPECT_TRUE(empty.descriptors.empty());
  // An array at the top, an entry with no descriptor field and cut-off JSON refuse the body as a
  // whole. A descriptor that is present but unreadable costs just its own entry.
  for (const char* bad : {"[]", R"({"descriptors":[{"relay_id":"a"}]})", "{"}) {
    auto refused = rd::descriptors_from_gateway_body(base::as_bytes(bad));
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_TRUE(refused.error().starts_with("/network/roster/descriptors: тело не разбирается: "))
        << refused.error();
  }
}

TEST(RosterDescriptorRefresh, PassAcceptsAnchoredPrunesMovedAndReportsMissing) {
  auto store = private_store();
  auto own = public_of(kOwnSeed);
  // The cache starts with number 2 while the chain anchors number 3, so one pass has to drop the
  // old descriptor and take the new one.
  auto a_old = signed_by(kA, 2, 30000, "https://a-old.test");
  auto a_new = signed_by(kA, 3, 30000, "https://a.test");
  auto b_ahead = signed_by(kB, 9, 30000);  // above its anchor: kept whatever the hash
  auto c = signed_by(kC, 1, 30000);
  auto own_in_cache = signed_by(kOwnSeed, 1, 30000);
  std::vector cache{a_old, b_ahead, own_in_cache};
  descriptor_testing::cache_rows(store, cache);

  rd::ChainAnchors chain;
  // Far below the validity of 30000, so nothing in this test is dropped for its age.
  chain.height = 1000;
  auto b_anchor = anchor_for(signed_by(kB, 5, 30000, "https://b-chain.test"));
  // The relay's own anchor is among the four, yet the pass must not count it as a peer.
  chain.anchors = {anchor_for(a_new), b_anchor, anchor_for(c), anchor_for(own_in_cache)};
  // The first failure must come out as a missing member; the one about the relay itself must not
  // be reported.
  chain.failures = {{key_hex(0x45), "нет записи TREP: gone"}, {key_hex(kOwnSeed), "own failure"}};
  // The descriptor of 0x46 has no anchor and must leave no trace, neither as accepted nor as
  // refused.
  std::vector gateway{a_new, signed_by(0x46, 1, 30000) /* outside the anchors */};
  // Gateways may name relays in upper-case hex.
  std::string upper = key_hex(kC);
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  std::vector<rd::Named> failures{{upper, "шлюз ответил 404 на /network/roster/descriptors"}};

  auto refresh = rd::refresh_from_chain(store, own, chain, gateway, failures);
  EXPECT_EQ(refresh.accepted, std::vector{key_hex(kA)});
  // kB's cached seq is above what the chain anchors: it stays, and the anchor is stale.
  const std::string stale = "держим номер 9, предложен 5 — свежий не заменяется старым";
  EXPECT_EQ(refresh.refused, (std::vector<rd::Named>{{key_hex(kB), stale}}));
  // Pruning happens for two different reasons: a changed anchor, and a descriptor that belongs to
  // the relay itself.
  ASSERT_EQ(refresh.pruned.size(), 2u);
  EXPECT_EQ(refresh.pruned[0],
            rd::Named(key_hex(kA), "якорь в цепи сменился (seq 3), держим seq 2"));
  EXPECT_EQ(refresh.pruned[1], rd::Named(key_hex(kOwnSeed), "свой дескриптор кэшу не принадлежит"));
  // Four anchors less the own one make three; A with its new descriptor and B with number 9 are
  // the two held.
  EXPECT_EQ(refresh.anchored, 3u);
  EXPECT_EQ(refresh.held, 2u);
  EXPECT_EQ(refresh.height, 1000u);
  // C is matched with its failure although the gateway wrote the key in upper case. For 0x45 the
  // reason comes from the chain's side, because it has no anchor to look for.
  EXPECT_EQ(refresh.missing,
            (std::vector<rd::Named>{
                {key_hex(kC), "шлюз не достал: шлюз ответил 404 на /network/roster/descriptors"},
                {key_hex(0x45), "нет записи TREP: gone"}}));
  // A's replacement was stored in the same pass that pruned the old one, B kept its number 9, and
  // the relay's own descriptor is gone.
  EXPECT_EQ(rd::cached_descriptors(store), (std::vector{b_ahead, a_new}));
  // Keys are cut to 16 hex digits. Missing and refused members are listed, while the accepted and
  // pruned ones of this pass do not appear.
  EXPECT_EQ(refresh.line(),
            "roster descriptors (D-520): held 2 of 3 anchored members | missing: " +
                key_hex(kC).substr(0, 16) +
                "…: шлюз не достал: шлюз ответил 404 на /network/roster/descriptors; " +
                key_hex(0x45).substr(0, 16) +
                "…: нет записи TREP: gone | refused: " + key_hex(kB).substr(0, 16) + "…: " + stale);
  // The list is fetched without naming a store, so it is shared by the process and other tests may
  // have added to it. That is why single entries are looked for instead of comparing the whole
  // list.
  auto peers = rd::accepted_peers();
  EXPECT_TRUE(std::ranges::any_of(peers, [&](const AcceptedPeer& p) {
    return p.identity_hex == key_hex(kA) && p.endpoint_url == "https://a.test";
  }));
  // The own descriptor was in the cache when the pass began and still must not become a peer.
  EXPECT_FALSE(std::ranges::any_of(
      peers, [&](const AcceptedPeer& p) { return p.identity_hex == key_hex(kOwnSeed); }));

  // The same pass again changes nothing and counts the anchored descriptor as unchanged.
  auto again = rd::refresh_from_chain(store, own, chain, gateway, {});
  // A's descriptor is offered again and already held, so it counts as unchanged. B is not counted
  // here, as its anchor is still behind what is held.
  EXPECT_EQ(again.unchanged, 1u);
  EXPECT_TRUE(again.accepted.empty());
  EXPECT_TRUE(again.pruned.empty());
  // No gateway failures were passed this time, so C gets the general reason.
  EXPECT_EQ(again.missing[0], rd::Named(key_hex(kC), "шлюз не отдал дескриптор этого реле"));
}

TEST(RosterDescriptorRefresh, ExpiryAndStaleAnchors) {
  auto store = private_store();
  // The chain stands at 1000: a descriptor valid until 1000 is still good at that height, one
  // valid until 999 is expired.
  auto at_height = signed_by(kA, 2, 1000);
  auto below = signed_by(kB, 2, 999);
  std::vector cache{at_height, below};
  descriptor_testing::cache_rows(store, cache);
  // kC's floor is above what the chain anchors: refused, and its descriptor is not tried.
  ASSERT_TRUE(rd::save_floor(store, public_of(kC), 8));
  auto c = signed_by(kC, 4, 30000);

  rd::ChainAnchors chain;
  chain.height = 1000;
  chain.anchors = {anchor_for(at_height), anchor_for(below), anchor_for(c)};
  // Without an own key there is nobody to leave out, and all three anchors count.
  auto refresh = rd::refresh_from_chain(store, std::nullopt, chain, {c}, {});
  EXPECT_EQ(refresh.pruned, (std::vector<rd::Named>{{key_hex(kB), "истёк: высота 1000 > 999"}}));
  EXPECT_EQ(refresh.refused,
            (std::vector<rd::Named>{
                {key_hex(kC), "держим номер 8, предложен 4 — свежий не заменяется старым"}}));
  // C's descriptor was on offer and matches its anchor, but the stored floor of 8 is above its
  // number 4.
  EXPECT_TRUE(refresh.accepted.empty());
  EXPECT_EQ(rd::cached_descriptors(store), std::vector{at_height});
  // Floors of cached descriptors are persisted: the pruned one keeps its seq.
  EXPECT_EQ(rd::descriptor_floor(store, public_of(kB)).value(), 2u);
  // B is missing because it was pruned and not offered again, C because it was refused.
  ASSERT_EQ(refresh.missing.size(), 2u);
  EXPECT_EQ(refresh.missing[1].second,
            "отвергнут: держим номер 8, предложен 4 — свежий не заменяется старым");
  // A refused member shows up in both parts of the line: as missing with the refusal for its
  // reason, and again under refused.
  EXPECT_EQ(refresh.line(), "roster descriptors (D-520): held 1 of 3 anchored members | missing: " +
                                key_hex(kB).substr(0, 16) +
                                "…: шлюз не отдал дескриптор этого реле; " +
                                key_hex(kC).substr(0, 16) +
                                "…: отвергнут: держим номер 8, предложен 4 — свежий не заменяется "
                                "старым | refused: " +
                                key_hex(kC).substr(0, 16) +
                                "…: держим номер 8, предложен 4 — свежий не заменяется старым");

  // The same expired descriptor is in this store too, so a pass that got as far as pruning would
  // remove it.
  auto bad_floor = private_store();
  descriptor_testing::cache_rows(bad_floor, cache);
  // A floor is stored as eight bytes, as the carry-over tests below write it; three bytes cannot
  // be read.
  ASSERT_TRUE(bad_floor.put_meta(std::string(rd::kFloorKeyPrefix) + key_hex(kA), base::Bytes(3)));
  // An unreadable floor ends the pass with a storage error before anything is pruned. Going on
  // without the floor could let in a number lower than one already seen.
  auto ended = rd::refresh_from_chain(bad_floor, std::nullopt, chain, {c}, {});
  EXPECT_EQ(ended.store, "хранилище: нечитаемый пол номера дескриптора");
  EXPECT_TRUE(ended.pruned.empty());
}

TEST(RosterDescriptorRefresh, OwnAnchorIsRecorded) {
  auto store = private_store();
  auto own_key = descriptor_testing::filled_key(kOwnSeed);
  auto settings = descriptor_testing::reachable_settings();
  // Preparing also stores the descriptor, which is what lets the relay recognise it below by the
  // hash in its anchor.
  auto held = announce_seq::prepare_descriptor(store, own_key, settings, std::nullopt).value();
  auto own = public_of(kOwnSeed);

  rd::ChainAnchors chain;
  chain.anchors = {anchor_for(held)};
  // No text means there is nothing to warn about. The call also records the anchor, and the next
  // line reads the descriptor back through that record.
  EXPECT_EQ(rd::hold_own_anchor(store, own, chain), std::nullopt);
  EXPECT_EQ(announce_seq::anchored_descriptor(store, own_key), held);

  // Signed with the relay's own key but never prepared in this store, as if it had been issued
  // elsewhere.
  auto unknown = signed_by(kOwnSeed, 7, 30000, "https://elsewhere.test");
  chain.anchors = {anchor_for(unknown)};
  // The anchor cannot be resolved to a stored descriptor, so the result is a warning that names it
  // by the first 16 digits of its hash.
  EXPECT_EQ(rd::hold_own_anchor(store, own, chain),
            "own TREP at the boundary anchors descriptor " +
                base::to_hex(unknown.anchor_hash()).substr(0, 16) +
                "…, which this relay does not hold: clients refuse it until a new TREP reaches the "
                "next boundary");
  // When the chain names no anchor for this relay, the earlier record must not survive: it is
  // emptied, and there is no warning.
  chain.anchors.clear();
  EXPECT_EQ(rd::hold_own_anchor(store, own, chain), std::nullopt);
  EXPECT_EQ(store.get_meta(announce_seq::kBoundaryAnchorKey).value(), base::Bytes());
}

// The fetch against a loopback gateway serving a proven roster chain's routes.
class DescriptorFetch : public ::testing::Test {
 protected:
  chain_roster::ChainRosterConfig config() const {
    chain_roster::ChainRosterConfig c;
    c.gateway_url = gateway_.base();
    c.chain_id = "tavrin-testnet";
    c.genesis = messenger_registration::testing::test_genesis();
    return c;
  }
  // Just the relays A and B. The members of the generated chain are others, so the anchors in
  // these tests come from the roster v2 answers built for A and B.
  std::vector<membership::IdentityKey> verified() const { return {public_of(kA), public_of(kB)}; }

  messenger_gateway_client::testing::FakeGateway gateway_;
  const messenger_registration::testing::RosterChain chain_ =
      messenger_registration::testing::roster_chain(messenger_gateway_client::testing::kV1);
};

TEST_F(DescriptorFetch, RosterV2StandsInBeforeTheFirstBoundary) {
  namespace gwt = messenger_gateway_client::testing;
  // This serves no boundary roster, which sends the fetch to the roster v2 route set up below.
  gwt::serve_projection(gateway_, chain_);
  auto a = signed_by(kA, 3, 30000);
  auto b = signed_by(kB, 4, 30000);
  gateway_.answer_json("/network/roster/v2", gwt::to_json(gwt::roster_v2_anchoring({a, b}, 1200)));
  gateway_.answer_json(
      "/network/roster/descriptors",
      R"({"descriptors":[{"relay_id":"x","descriptor":)" + wire_json::to_json(a) + "}]}");
  auto chain = rd::fetch_chain_anchors(config(), verified()).value();
  ASSERT_EQ(chain.anchors.size(), 2u);
  // Compared field by field because anchor_for leaves the port unset; the port comes from the
  // roster's record, 4430 for the first member and 4431 for the second.
  for (size_t i = 0; i < 2; ++i) {
    const auto& got = chain.anchors[i];
    const auto want = anchor_for(i == 0 ? a : b);
    EXPECT_EQ(got.relay_pubkey, want.relay_pubkey);
    EXPECT_EQ(got.seq, want.seq);
    EXPECT_EQ(got.anchor_hash, want.anchor_hash);
    EXPECT_EQ(got.port, 4430 + i);
  }
  EXPECT_EQ(chain.height, 1200u);
  // No set of wanted keys means that all anchored members are wanted. The gateway offers A alone,
  // so B is simply absent.
  EXPECT_EQ(rd::harvest_descriptors(config(), chain, std::nullopt).descriptors, std::vector{a});
  // Entries of relays that are not wanted are not read.
  EXPECT_TRUE(rd::harvest_descriptors(config(), chain, std::set{key_hex(kB)}).descriptors.empty());

  // A gateway that does not harvest: every anchored member is named with its reason.
  gateway_.answer("/network/roster/descriptors", {.status = 404});
  // One refusal of the whole route is spread over the anchored members, so that a report can give
  // a reason for each.
  auto unharvested = rd::harvest_descriptors(config(), chain, std::nullopt);
  EXPECT_TRUE(unharvested.descriptors.empty());
  const std::string why = "шлюз ответил 404 на /network/roster/descriptors";
  EXPECT_EQ(unharvested.failures, (std::vector<rd::Named>{{key_hex(kA), why}, {key_hex(kB), why}}));
}

// A boundary that does not exist yet leads to roster v2, as in the test before. A boundary roster
// without records, a 405 or a 500 must end in an error instead of taking that way round.
TEST_F(DescriptorFetch, GatewayRefusalsBecomeTheAnchorSource) {
  namespace gwt = messenger_gateway_client::testing;
  struct Case {
    const char* name;
    std::function<void(gwt::FakeGateway&)> serve;
    std::string text;
  };
  // The texts are prefixes, so what the gateway adds after them is left open.
  const Case cases[] = {
      {"boundary roster without TREP records",
       [&](gwt::FakeGateway& g) { gwt::serve_boundary(g, chain_); },
       "в ростере шлюза нет записей TREP: "},
      {"no boundary route while the chain names an anchor",
       [&](gwt::FakeGateway& g) {
         gwt::serve_projection(g, chain_);
         g.answer("/network/roster/boundary", {.status = 405});
       },
       "шлюз не отдал ростер v2: шлюз не отдаёт ростер границы (статус 405): шлюз или его узел "
       "старше маршрута /network/roster/boundary"},
      {"boundary failing otherwise",
       [&](gwt::FakeGateway& g) {
         gwt::serve_projection(g, chain_);
         g.answer("/network/roster/boundary", {.status = 500});
       },
       "шлюз не отдал ростер v2: /network/roster/boundary: статус 500"},
  };
  for (const auto& c : cases) {
    // A gateway of its own for each row, so the routes of one row cannot answer for another.
    gwt::FakeGateway gateway;
    c.serve(gateway);
    auto cfg = config();
    cfg.gateway_url = gateway.base();
    auto fetched = rd::fetch_chain_anchors(cfg, verified());
    ASSERT_FALSE(fetched.has_value()) << c.name;
    EXPECT_TRUE(rd::display(fetched.error()).starts_with(c.text))
        << c.name << ": " << rd::display(fetched.error());
  }
  // Before the first boundary, a gateway without the roster v2 route.
  gwt::serve_projection(gateway_, chain_);
  // The fallback route is missing as well, and this too is reported as the gateway's failure, not
  // as a missing verified roster.
  auto missing = rd::fetch_chain_anchors(config(), verified());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, rd::AnchorSource::Kind::Gateway);
}

// The gateway's harvest gives for B a descriptor the chain does not anchor: B is refused, and the
// next pass asks B alone at the address its anchor names (over TLS, no certificate checked)
// instead of fetching the harvest again; once B is held, nobody is asked.
TEST_F(DescriptorFetch, ARefusedMemberIsAskedAloneAndTheHarvestIsNotFetchedAgain) {
  namespace gwt = messenger_gateway_client::testing;
  gwt::serve_projection(gateway_, chain_);
  auto a = signed_by(kA, 3, 30000);
  auto b = signed_by(kB, 4, 30000);
  // The server's handler runs outside the test's thread, so the counter is atomic. The path is
  // written before the counter goes up and read after the counter was seen, which orders the two
  // accesses to the plain string.
  std::atomic<int> b_asked{0};
  std::string b_path;
  http::testing::LoopbackServer member_b(
      [&](http::testing::Connection& connection) {
        std::string request = connection.read_request();
        // A connection that closes without sending a request must not count as being asked.
        if (request.empty()) return;
        b_path = request.substr(0, request.find("\r\n"));
        ++b_asked;
        connection.write(http::testing::http_response(200, wire_json::to_json(b)));
      },
      {http::testing::TestCertificate::make({.ip_address = "127.0.0.1"})});
  auto roster = gwt::roster_v2_anchoring({a, b}, 1200);
  const std::string base = member_b.base();
  // The server picks its port when it starts, so the port is cut from its address and put into B's
  // record. This has to come before the roster is turned into JSON in the next step.
  roster.members[1].trep_anchor->port = uint16_t(std::stoi(base.substr(base.rfind(':') + 1)));
  gateway_.answer_json("/network/roster/v2", gwt::to_json(roster));
  // For B the harvest offers number 5 while the chain anchors number 4, so the offer is refused.
  gateway_.answer_json("/network/roster/descriptors",
                       gwt::descriptors_answer({a, signed_by(kB, 5, 30000)}));
  // refresh_pass is not given the verified members, so they have to be noted before the first
  // pass.
  membership::note_verified_roster({verified(), 1});
  // The relay's two files: the harvest writes the descriptor cache's, never the mail's.
  auto store = shared(private_store(), false, private_store());
  // A wait of zero makes a refused member due again at the very next pass.
  rd::MemberRetries retries(std::chrono::seconds(0));
  // Counts how often the harvest route was asked since the gateway started.
  auto harvests = [&] {
    return std::ranges::count(gateway_.paths(), std::string("/network/roster/descriptors"));
  };

  // The first pass uses the harvest alone: A is taken, B is refused, and B's own address is not
  // tried yet.
  const std::string first = rd::refresh_pass(config(), store, retries);
  EXPECT_NE(first.find("held 1 of 2 anchored members"), std::string::npos) << first;
  EXPECT_NE(first.find("refused: " + key_hex(kB).substr(0, 16)), std::string::npos) << first;
  EXPECT_EQ(harvests(), 1);
  EXPECT_EQ(b_asked.load(), 0);

  // B is asked directly and answers with the descriptor that the chain anchors. The harvest count
  // staying at 1 shows that A's success and B's refusal both kept the gateway from being asked
  // again.
  const std::string second = rd::refresh_pass(config(), store, retries);
  EXPECT_NE(second.find("held 2 of 2 anchored members"), std::string::npos) << second;
  EXPECT_EQ(harvests(), 1);
  EXPECT_EQ(b_asked.load(), 1);
  EXPECT_EQ(b_path, "GET /v1/relay/descriptor HTTP/1.1");

  // Nobody is missing any more, so neither counter may move.
  rd::refresh_pass(config(), store, retries);
  EXPECT_EQ(harvests(), 1);
  EXPECT_EQ(b_asked.load(), 1);
  auto in_cache = store->cache_read([](RelayStore& cache) { return cache.peer_descriptors(); });
  ASSERT_TRUE(in_cache.has_value());
  EXPECT_EQ(in_cache->size(), 2u);
  // Neither descriptors nor floors may land in the mail's file, even though both files are reached
  // through the same shared store.
  EXPECT_TRUE(store->locked([](RelayStore& mail) { return mail.peer_descriptors(); })->empty());
  EXPECT_TRUE(
      store->locked([](RelayStore& mail) { return mail.meta_with_prefix(rd::kFloorKeyPrefix); })
          ->empty());
}

// A relay of before kept its peers' descriptors and floors in the mail's file: the first start
// with a cache of its own takes them over once, in their order, and no later change of the old
// rows reaches the cache.
TEST(RosterDescriptorCache, WhatTheMailsFileHeldIsCarriedOverOnce) {
  auto a = signed_by(kA, 3, 30000);
  auto b = signed_by(kB, 4, 30000);
  auto mail = private_store();
  // Stored with B ahead of A, so that a takeover which put the rows in key order could be noticed.
  descriptor_testing::cache_rows(mail, {b, a});
  // A floor of 9 for a descriptor numbered 3: it has to be carried as its own row, because
  // deriving it from the descriptor would lower it to 3.
  const std::pair<std::string, base::Bytes> floor{std::string(rd::kFloorKeyPrefix) + key_hex(kA),
                                                  base::Bytes{0, 0, 0, 0, 0, 0, 0, 9}};
  ASSERT_TRUE(mail.write_peer_descriptors({.meta = {floor}}).has_value());
  // Read before the store is moved away in the next step.
  const auto held = mail.peer_descriptors().value();
  auto store = shared(std::move(mail), false, private_store());

  ASSERT_TRUE(rd::carry_cache_over(store).has_value());
  auto cache_rows = [&] {
    return store->cache_read([](RelayStore& cache) { return cache.peer_descriptors(); }).value();
  };
  EXPECT_EQ(cache_rows(), held);
  EXPECT_EQ(store
                ->cache_read(
                    [](RelayStore& cache) { return cache.meta_with_prefix(rd::kFloorKeyPrefix); })
                .value(),
            std::vector{floor});

  // Puts a newer descriptor for A into the mail's file after the takeover. The second call
  // succeeds but must copy nothing.
  store->locked(
      [&](RelayStore& old) { descriptor_testing::cache_rows(old, {signed_by(kA, 5, 30000)}); });
  ASSERT_TRUE(rd::carry_cache_over(store).has_value());
  EXPECT_EQ(cache_rows(), held);
}

// A carry-over that failed at one start and a harvest that then wrote the cache: the mail's
// older floor does not lower the one the cache holds at the next start.
TEST(RosterDescriptorCache, ACacheAHarvestWroteKeepsItsFloorsOverTheMailsOlderOnes) {
  // A floor is eight bytes with the lowest byte last, so the argument is the number itself.
  auto floor_of = [](uint8_t sequence) {
    return std::pair<std::string, base::Bytes>{std::string(rd::kFloorKeyPrefix) + key_hex(kA),
                                               base::Bytes{0, 0, 0, 0, 0, 0, 0, sequence}};
  };
  auto mail = private_store();
  descriptor_testing::cache_rows(mail, {signed_by(kA, 3, 30000)});
  ASSERT_TRUE(mail.write_peer_descriptors({.meta = {floor_of(3)}}).has_value());
  auto cache = private_store();
  // The cache holds a floor but no descriptor. That alone must be enough to count as written.
  ASSERT_TRUE(cache.write_peer_descriptors({.meta = {floor_of(9)}}).has_value());
  auto store = shared(std::move(mail), false, std::move(cache));

  ASSERT_TRUE(rd::carry_cache_over(store).has_value());
  // Copying the mail's rows over the cache would have put 3 in place of 9 and reopened the way for
  // numbers already passed.
  EXPECT_EQ(store
                ->cache_read(
                    [](RelayStore& cache) { return cache.meta_with_prefix(rd::kFloorKeyPrefix); })
                .value(),
            std::vector{floor_of(9)});
  // The mail's descriptor is not taken over either, so no descriptor numbered 3 ends up beneath a
  // floor of 9.
  EXPECT_TRUE(store->cache_read([](RelayStore& cache) { return cache.peer_descriptors(); })
                  ->empty());
}

// Each member waits its own turn: first one wait after the harvest missed it, then twice the
// last; a whole answer that failed puts nobody off, and a new anchor goes back to the gateway.
TEST(MemberRetries, EachMissedMemberWaitsTwiceAsLongAsBefore) {
  using Clock = rd::MemberRetries::Clock;
  rd::ChainAnchors chain;
  chain.anchors = {anchor_for(signed_by(kA, 3, 30000)), anchor_for(signed_by(kB, 4, 30000))};
  const std::set<std::string> both{key_hex(kA), key_hex(kB)}, only_b{key_hex(kB)};
  rd::MemberRetries retries(std::chrono::seconds(60));
  // One starting point for all the times below; they are passed in, so the test never has to
  // sleep.
  const auto t0 = Clock::now();
  // Nobody has been missed yet, so both members are to be asked from the gateway.
  EXPECT_EQ(retries.for_gateway(both, chain), both);
  // The false says that the harvest itself failed. That says nothing about single members, so no
  // wait starts.
  retries.note(both, chain, both, false, {}, t0);
  EXPECT_EQ(retries.for_gateway(both, chain), both) << "a failed answer looked for nobody";

  // Now the harvest did answer, and B is the one still missing: its first wait of 60 seconds
  // starts at t0.
  retries.note(only_b, chain, both, true, {}, t0);
  // Once missed, B is no longer a reason to fetch the harvest and is left to the direct retries.
  EXPECT_TRUE(retries.for_gateway(only_b, chain).empty());
  EXPECT_TRUE(retries.due(only_b, chain, t0 + std::chrono::seconds(59)).empty());
  auto due = retries.due(only_b, chain, t0 + std::chrono::seconds(60));
  ASSERT_EQ(due.size(), 1u);
  // The result points into chain.anchors, so the vector must neither move nor change while the
  // pointers are in use.
  EXPECT_EQ(due[0], &chain.anchors[1]);
  const auto t1 = t0 + std::chrono::seconds(60);
  // B was asked directly at t1 and is still missing. The wait doubles to 120 seconds counted from
  // t1, which makes the next turn t0 + 180.
  retries.note(only_b, chain, {}, true, due, t1);
  EXPECT_TRUE(retries.due(only_b, chain, t1 + std::chrono::seconds(119)).empty());
  EXPECT_EQ(retries.due(only_b, chain, t1 + std::chrono::seconds(120)).size(), 1u);

  // A wait belongs to the anchor it was started for. With number 5 in place of 4 the gateway may
  // well have the descriptor, so B goes back to it, and even two hours later, far past the old
  // wait, it is not due for a direct try.
  chain.anchors[1] = anchor_for(signed_by(kB, 5, 30000));
  EXPECT_EQ(retries.for_gateway(only_b, chain), only_b);
  EXPECT_TRUE(retries.due(only_b, chain, t1 + std::chrono::hours(2)).empty());
}

}  // namespace
}  // namespace messenger_relay_server
