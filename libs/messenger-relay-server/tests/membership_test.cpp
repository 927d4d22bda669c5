/*
 * Tests how a relay decides whether it may serve: from a roster read from the chain, from a signed
 * roster file, or from a loopback listen address when neither is set up. The tests start with the
 * roster bytes, signature and address rule, go on to the file decision and the chain decision
 * built over it, and end with the published state and the request guard. Decisions also write to
 * shared counters and to the last verified roster, so the order of calls inside a test matters.
 */
#include "messenger_relay_server/membership.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/routes.h"
#include "messenger_relay_server/testing/env_guard.h"
#include "messenger_relay_server/testing/relay_fixture.h"

namespace messenger_relay_server::membership {
namespace {

using base::testing::filled;
using chain_roster::ChainRosterError;
using http::server::Response;

// Frozen from Python's `cryptography` (Ed25519PrivateKey.from_private_bytes(b"\x42" * 32)):
// the root key, and the roster of epoch 0x0102030405060708 with members 0x11.. and 0xa2..,
// its canonical bytes and the root's signature over label | 01 | 1f | canonical bytes.
constexpr std::string_view kRootHex =
    "2152f8d19b791d24453242e15f2eab6cb7cffa7b6a5ed30097960e069881db12";
// Eight different bytes, so a wrong byte order would show in the canonical form.
constexpr uint64_t kEpoch = 0x0102030405060708;
// Eight bytes of epoch and four of member count, both big-endian, then 32 bytes for each member: 8
// + 4 + 2 * 32 = 76 bytes.
constexpr std::string_view kCanonicalHex =
    "010203040506070800000002"
    "1111111111111111111111111111111111111111111111111111111111111111"
    "a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2";
constexpr std::string_view kSigHex =
    "4915c80123b8d5327cee2013dbb8413cd291f886cf8354adb712ceeece79dcaa"
    "eb6c0747c035cf49b405ade4352c2f8e925ec56fb3e1b04de5d3ca897306f404";

// Sixty-four digits 1 are the hex form of 32 bytes of 0x11, the key the tests below use as the
// relay's own identity.
const std::string kMemberA(64, '1');
// This key contains the letter a, so it can also be written in upper case; the duplicate check
// below needs that.
const std::string kMemberB = base::to_hex(filled(0xa2));

class RosterFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("membership-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the text to a new file and returns its path. The counter gives each call its own name,
  // so the rows of a table can be built together without overwriting each other.
  std::string file(const std::string& text) {
    auto path = (dir_ / ("roster-" + std::to_string(count_++) + ".json")).string();
    std::ofstream(path) << text;
    return path;
  }
  // Builds the JSON by hand and checks nothing, so that faulty members, signatures and epochs can
  // be written as easily as good ones. The default signature fits only kMemberA followed by
  // kMemberB at kEpoch. The extra note field is there to show that the loader accepts fields it
  // does not know.
  std::string roster(const std::vector<std::string>& members, std::string_view sig = kSigHex,
                     uint64_t epoch = kEpoch) {
    std::string list;
    for (const auto& m : members) list += (list.empty() ? "\"" : ",\"") + m + "\"";
    return file("{\"epoch\":" + std::to_string(epoch) + ",\"members\":[" + list + "],\"sig\":\"" +
                std::string(sig) + "\",\"note\":\"ignored\"}");
  }
  std::string good_roster() { return roster({kMemberA, kMemberB}); }

  std::filesystem::path dir_;
  int count_ = 0;
};

TEST(MembershipRoster, CanonicalBytesAndRootKeyMatchTheOracle) {
  VerifiedRoster roster{{filled(0x11), filled(0xa2)}, kEpoch};
  EXPECT_EQ(base::to_hex(roster.canonical_bytes()), kCanonicalHex);
  // An empty roster still has its epoch and count: 8 + 4 zero bytes, 24 hex digits.
  EXPECT_EQ(base::to_hex(VerifiedRoster{}.canonical_bytes()), "000000000000000000000000");
  ASSERT_TRUE(parse_root_pubkey(kRootHex));
  std::string upper(kRootHex);
  for (char& c : upper) c = char(std::toupper(c));
  EXPECT_TRUE(parse_root_pubkey(upper));
  // Too short, not hex, and 32 bytes that are no curve point.
  for (std::string_view bad :
       {kRootHex.substr(2), std::string_view("zz"), std::string_view(""),
        std::string_view("0200000000000000000000000000000000000000000000000000000000000000")}) {
    EXPECT_FALSE(parse_root_pubkey(bad)) << bad;
  }
}

// Rows differ from the good file in one respect each, so the error names that fault. A signature
// that is too short or not hex gives the same message as one that is well formed but wrong.
TEST_F(RosterFiles, SignedFileLoadsAndEachFaultIsNamed) {
  auto root = *parse_root_pubkey(kRootHex);
  auto loaded = load_verified_roster(good_roster(), root);
  ASSERT_TRUE(loaded) << display(loaded.error());
  EXPECT_EQ(*loaded, (VerifiedRoster{{filled(0x11), filled(0xa2)}, kEpoch}));

  std::string upper_b = kMemberB;
  for (char& c : upper_b) c = char(std::toupper(c));
  std::string sig(kSigHex);
  // Changing one digit keeps the signature at 128 hex digits, so it gets as far as the
  // verification and fails there.
  sig[0] = sig[0] == '4' ? '5' : '4';
  struct Case {
    const char* what;
    std::string path;
    std::string text;
  };
  // The texts are compared as beginnings. Rows that end after "malformed: " leave the rest of the
  // wording open. Duplicates are found by key bytes and not by spelling, since kMemberB is refused
  // beside its upper-case form. Reordered members fail the signature, because the canonical bytes
  // follow the order in the file.
  const Case cases[] = {
      {"missing file", (dir_ / "absent.json").string(),
       "roster file unreadable: No such file or directory"},
      {"a directory", dir_.string(), "roster file unreadable: Is a directory"},
      {"not JSON", file("{epoch"), "roster file malformed: "},
      {"no sig", file(R"({"epoch":1,"members":[]})"), "roster file malformed: "},
      {"negative epoch", file(R"({"epoch":-1,"members":[],"sig":""})"), "roster file malformed: "},
      {"key not hex", roster({std::string(64, 'g')}), "roster file malformed: member key not hex"},
      {"odd key", roster({std::string(63, 'a')}), "roster file malformed: member key not hex"},
      {"short key", roster({std::string(62, 'a')}),
       "roster file malformed: member key is not 32 bytes"},
      {"same key in two cases", roster({kMemberA, kMemberB, upper_b}),
       "roster file malformed: duplicate member key"},
      {"126-digit signature", roster({kMemberA, kMemberB}, kSigHex.substr(2)),
       "roster snapshot signature did not verify"},
      {"signature not hex", roster({kMemberA, kMemberB}, std::string(128, 'x')),
       "roster snapshot signature did not verify"},
      {"changed signature", roster({kMemberA, kMemberB}, sig),
       "roster snapshot signature did not verify"},
      {"other epoch", roster({kMemberA, kMemberB}, kSigHex, kEpoch + 1),
       "roster snapshot signature did not verify"},
      {"members reordered", roster({kMemberB, kMemberA}),
       "roster snapshot signature did not verify"},
  };
  for (const auto& c : cases) {
    auto refused = load_verified_roster(c.path, root);
    ASSERT_FALSE(refused) << c.what;
    // rfind with position 0 can match only at the start, so a result of 0 means that the message
    // begins with the expected text.
    EXPECT_EQ(display(refused.error()).rfind(c.text, 0), 0u)
        << c.what << ": " << display(refused.error());
  }
}

TEST(MembershipLoopback, RuleTable) {
  struct Case {
    const char* addr;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8090", true}, {"127.9.9.9:1", true},     {"[::1]:8090", true},
      {"localhost:8090", true}, {"LOCALHOST", true},       {"localhost", true},
      {"127.0.0.1", true},      {"::1", true},             {"LocalHost:0", true},
      {"localhost:", false},    {"localhost:web", false},  {"0.0.0.0:8090", false},
      {"[::]:8090", false},     {"192.168.1.2:8090", false}, {"", false},
      {"[::1]", false},         {"::ffff:127.0.0.1", false}, {"127.0.0.1:99999", false},
      {"localhost.example:80", false}, {" 127.0.0.1:8090", false},
  };
  for (const auto& c : cases) EXPECT_EQ(addr_is_loopback(c.addr), c.loopback) << c.addr;
}

// A copy of the three membership counters that can be compared in one expectation.
struct Cells {
  uint64_t active, epoch, readable;
  bool operator==(const Cells&) const = default;
};
Cells cells() {
  auto& c = counters();
  return {c.membership_active.load(), c.membership_epoch.load(),
          c.membership_identity_readable.load()};
}

// Covers the decision without a chain. The listen address matters only when no file is configured:
// loopback then gives DevLocal and a public address gives Unlisted. Once a file is named, any
// failure on the way to a verified membership gives Unlisted, even on loopback.
TEST_F(RosterFiles, FileDecisionTable) {
  const auto member = filled(0x11);
  const auto stranger = filled(0x33);
  const std::string good = good_roster();
  const std::string root(kRootHex);
  struct Case {
    const char* what;
    std::optional<std::string> file, key;
    std::optional<IdentityKey> identity;
    std::string listen;
    RelayMembership state;
    std::string message;  // its start; empty: none
    Cells cells;
  };
  // The cells show how far a decision got. Before the roster verifies they are 0, 0, 0. With a
  // verified roster the epoch is published even if the relay is not accepted: a missing identity
  // gives 0, kEpoch, 0, a stranger's key 0, kEpoch, 1 and a member 1, kEpoch, 1. An empty file
  // name counts as no file.
  const Case cases[] = {
      {"no file, loopback", std::nullopt, root, member, "127.0.0.1:8090",
       RelayMembership::DevLocal, "", {0, 0, 0}},
      {"empty file text, localhost", std::string(), std::nullopt, member, "localhost",
       RelayMembership::DevLocal, "", {0, 0, 0}},
      {"no file, public", std::nullopt, std::nullopt, member, "0.0.0.0:8090",
       RelayMembership::Unlisted,
       "UNLISTED: no roster_file configured and 0.0.0.0:8090 is not a loopback bind — set "
       "roster_file + roster_root_pubkey to serve data routes",
       {0, 0, 0}},
      {"no root key", good, std::nullopt, member, "127.0.0.1:1", RelayMembership::Unlisted,
       "UNLISTED: roster_file " + good +
           " is set but roster_root_pubkey is not — an unpinned roster is unverifiable",
       {0, 0, 0}},
      {"bad root key", good, std::string(64, 'z'), member, "127.0.0.1:1",
       RelayMembership::Unlisted,
       "UNLISTED: roster_root_pubkey is not a valid 64-hex Ed25519 public key", {0, 0, 0}},
      {"root key with blanks", good, " " + root, member, "127.0.0.1:1", RelayMembership::Unlisted,
       "UNLISTED: roster_root_pubkey is not a valid", {0, 0, 0}},
      {"refused file", good + ".absent", root, member, "127.0.0.1:1", RelayMembership::Unlisted,
       "UNLISTED: roster_file " + good + ".absent: roster file unreadable: ", {0, 0, 0}},
      {"no identity", good, root, std::nullopt, "127.0.0.1:1", RelayMembership::Unlisted,
       "UNLISTED: relay identity key (relay_identity_v1) is unavailable — membership in the "
       "roster cannot be established (this is NOT a roster problem: the roster verified fine)",
       {0, kEpoch, 0}},
      {"member", good, root, member, "0.0.0.0:1", RelayMembership::RosterActive, "",
       {1, kEpoch, 1}},
      {"not a member", good, root, stranger, "127.0.0.1:1", RelayMembership::Unlisted,
       "UNLISTED: this relay's identity key is NOT among the 2 member(s) of roster epoch " +
           std::to_string(kEpoch) +
           " (the roster itself verified fine — the mismatch is this relay's identity, not the "
           "file)",
       {0, kEpoch, 1}},
  };
  for (const auto& c : cases) {
    // No row expects 7, so a cell that the decision forgets to write, or a zero it leaves out,
    // shows up as a mismatch.
    counters().membership_active.store(7);
    counters().membership_epoch.store(7);
    counters().membership_identity_readable.store(7);
    auto decided = resolve_membership_inner(c.file, c.key, c.identity, c.listen);
    EXPECT_EQ(decided.state, c.state) << c.what;
    if (c.message.empty()) {
      // The message is dereferenced only when the expectation fails, which is exactly when there
      // is one.
      EXPECT_FALSE(decided.message) << c.what << ": " << *decided.message;
    } else {
      ASSERT_TRUE(decided.message) << c.what;
      EXPECT_EQ(decided.message->rfind(c.message, 0), 0u) << c.what << ": " << *decided.message;
    }
    EXPECT_EQ(cells(), c.cells) << c.what;
  }
}

// The calls build on each other: the last verified roster and the identity text stay from one call
// to the next, and the later checks depend on what the earlier calls left.
TEST_F(RosterFiles, ChainAnswersDecideBeforeTheFile) {
  const auto member = filled(0x11);
  // This file lists the relay and would make it active by itself, so an Unlisted result for that
  // identity shows that the file was not asked.
  RosterFileOptions file_listing_me{std::nullopt, good_roster(), std::string(kRootHex)};
  const VerifiedRoster chain{{filled(0x44), member}, 9};

  auto active = resolve_membership_with_chain_inner(chain, 5, file_listing_me, member, "0.0.0.0:1");
  EXPECT_EQ(active, (MembershipDecision{std::nullopt, RelayMembership::RosterActive,
                                        RosterSource::ChainTrst}));
  // The epoch 9 comes from the chain roster; a decision by the file would have published kEpoch.
  EXPECT_EQ(cells(), (Cells{1, 9, 1}));
  EXPECT_EQ(last_verified_roster(), chain);
  EXPECT_EQ(my_identity_hex(), base::to_hex(member));

  // The loopback address does not help here: DevLocal is not available once the chain has
  // delivered a roster.
  auto stranger = resolve_membership_with_chain_inner(chain, 5, file_listing_me, filled(0x55),
                                                      "127.0.0.1:1");
  EXPECT_EQ(stranger.state, RelayMembership::Unlisted);
  EXPECT_EQ(stranger.message,
            "UNLISTED: ключ этого реле НЕ входит в 2 член(ов) финализированной проекции TRST "
            "эпохи 9 (проекция сошлась — расходится личность реле, а не цепь)");
  EXPECT_EQ(cells(), (Cells{0, 9, 1}));
  EXPECT_EQ(my_identity_hex(), base::to_hex(filled(0x55)));

  // No identity: the roster is still noted, the identity kept from before.
  auto blind =
      resolve_membership_with_chain_inner(VerifiedRoster{{member}, 10}, 5, {}, std::nullopt, "");
  EXPECT_EQ(blind.message,
            "UNLISTED: цепной ростер получен и финализирован, но ключ relay_identity_v1 "
            "недоступен — членство установить нечем (это НЕ беда ростера)");
  // Epoch 10 is published although the decision failed, while the readable cell drops to 0. The
  // identity text checked below still holds the key of the previous call.
  EXPECT_EQ(cells(), (Cells{0, 10, 0}));
  EXPECT_EQ(last_verified_roster()->epoch, 10u);
  EXPECT_EQ(my_identity_hex(), base::to_hex(filled(0x55)));

  // An empty chain roster is never replaced by a file that lists the relay.
  auto empty = resolve_membership_with_chain_inner(VerifiedRoster{{}, 11}, 5, file_listing_me,
                                                   member, "127.0.0.1:1");
  EXPECT_EQ(empty.state, RelayMembership::Unlisted);
  EXPECT_EQ(empty.source, RosterSource::ChainTrst);
  EXPECT_EQ(empty.message,
            "UNLISTED: NO CHAIN RELAYS YET: в цепи ещё нет зарегистрированных реле (проверенный "
            "состав цепи эпохи 11 пуст) — членство из файла флота не берётся (D-165, D-415 п.2); "
            "реле станет членом, когда его запись TREL войдёт в ростер цепи");

  // Without a chain source the file decides, as FILE when a path is given.
  auto by_file = resolve_membership_with_chain_inner(NoChainSource{}, std::nullopt,
                                                     file_listing_me, member, "0.0.0.0:1");
  // The public listen address rules out DevLocal, so the active state must come from the file.
  EXPECT_EQ(by_file, (MembershipDecision{std::nullopt, RelayMembership::RosterActive,
                                         RosterSource::File}));
  auto none = resolve_membership_with_chain_inner(NoChainSource{}, std::nullopt, {}, member,
                                                  "[::1]:1");
  EXPECT_EQ(none, (MembershipDecision{std::nullopt, RelayMembership::DevLocal, RosterSource::None}));
  // A file never reaches the chain-verified roster.
  EXPECT_EQ(last_verified_roster()->epoch, 11u);
}

// When the chain source fails, the file is used only if a fallback height was declared and the tip
// has not been seen below it. With a height of 1000, a tip of 999 leaves the relay Unlisted with
// the file unread, and a tip of 1000 lets the file decide.
TEST_F(RosterFiles, ChainErrorsAndTheDeclaredFallback) {
  const auto member = filled(0x11);
  // The kind and detail together give the display text in e, which the expected messages below
  // repeat.
  const ChainRosterError down{ChainRosterError::Kind::Unavailable, "connect refused"};
  const std::string e = "шлюз недоступен: connect refused";
  const std::string path = good_roster();
  const std::string root(kRootHex);
  struct Case {
    const char* what;
    RosterFileOptions file;
    std::optional<int64_t> tip;
    MembershipDecision decision;
  };
  // File options are the fallback height, the path and the root key. An unknown tip does not hold
  // the fallback back. INT64_MAX, the highest tip a signed value can hold, counts as having
  // reached UINT64_MAX, so a plain unsigned comparison would fail that row. A file accepted under
  // the fallback still carries a warning message, unlike an ordinary active decision. A file
  // refused there keeps its own error, with the fallback height and the chain error added in
  // brackets.
  const Case cases[] = {
      {"no fallback",
       {std::nullopt, path, root},
       2000,
       {"UNLISTED: цепной ростер не получен (" + e +
            ") — файловый ростер НЕ ЧИТАЕТСЯ. Молчаливый файловый fallback снаружи неотличим от "
            "работающего цепного ростера и потому запрещён; объявленный откат — "
            "TAVRIN_RELAY_ROSTER_LEGACY_FROM_HEIGHT=<высота>",
        RelayMembership::Unlisted, RosterSource::None}},
      {"fallback without a file",
       {1000, std::nullopt, root},
       2000,
       {"UNLISTED: цепной ростер не получен (" + e +
            "), откат объявлен с высоты 1000, но перехватывать нечем — roster_file не задан",
        RelayMembership::Unlisted, RosterSource::None}},
      {"tip below the fallback",
       {1000, path, root},
       999,
       {"UNLISTED: цепной ростер не получен (" + e +
            "); откат на файловый ростер объявлен с высоты 1000, а цепь на высоте 999 — "
            "объявление ещё не вступило в силу, файл НЕ ЧИТАЕТСЯ",
        RelayMembership::Unlisted, RosterSource::None}},
      {"tip at the fallback",
       {1000, path, root},
       1000,
       {"ВНИМАНИЕ: членство решено ФАЙЛОВЫМ ростером по объявленному откату с высоты 1000, а не "
        "цепью (цепь: " +
            e + ")",
        RelayMembership::RosterActive, RosterSource::FileLegacyDeclared}},
      {"no tip",
       {1000, path, root},
       std::nullopt,
       {"ВНИМАНИЕ: членство решено ФАЙЛОВЫМ ростером по объявленному откату с высоты 1000, а не "
        "цепью (цепь: " +
            e + ")",
        RelayMembership::RosterActive, RosterSource::FileLegacyDeclared}},
      {"fallback beyond every signed height",
       {UINT64_MAX, path, root},
       INT64_MAX,
       {"ВНИМАНИЕ: членство решено ФАЙЛОВЫМ ростером по объявленному откату с высоты " +
            std::to_string(UINT64_MAX) + ", а не цепью (цепь: " + e + ")",
        RelayMembership::RosterActive, RosterSource::FileLegacyDeclared}},
      {"file refuses under the fallback",
       {1000, path, std::nullopt},
       std::nullopt,
       {"UNLISTED: roster_file " + path +
            " is set but roster_root_pubkey is not — an unpinned roster is unverifiable "
            "[объявленный откат на файловый ростер с высоты 1000; цепь: " +
            e + "]",
        RelayMembership::Unlisted, RosterSource::FileLegacyDeclared}},
  };
  for (const auto& c : cases) {
    // The whole decision is compared, so message, state and source must match exactly, not just in
    // their beginning.
    EXPECT_EQ(resolve_membership_with_chain_inner(down, c.tip, c.file, member, "127.0.0.1:1"),
              c.decision)
        << c.what;
  }
  // Configuration errors reach the message through their display text.
  auto unbound = resolve_membership_with_chain_inner(
      ChainRosterError{ChainRosterError::Kind::NotBound, "x"}, std::nullopt, {}, member, "");
  EXPECT_NE(unbound.message->find("(цепной источник настроен, но не привязан к цепи: x)"),
            std::string::npos);
}

// This uses the outer function, which also publishes the state and the tip. The state cell holds 1
// for DevLocal, 2 for Unlisted and 3 for RosterActive. The calls run in sequence on the same
// counters, each starting from the values the previous one left.
TEST(MembershipPublish, StateAndTipCells) {
  auto& c = counters();
  // A height of 500 is planted first, so the tip of 400 passed next is known but too low to
  // replace it.
  c.tip_height.store(500);
  c.tip_known.store(0);
  auto decided = resolve_membership_with_chain(NoChainSource{}, 400, {}, std::nullopt, "0.0.0.0:1");
  EXPECT_EQ(decided.state, RelayMembership::Unlisted);
  EXPECT_EQ(c.membership_state.load(), 2u);
  EXPECT_EQ(c.tip_height.load(), 500u);  // never lowered
  EXPECT_EQ(c.tip_known.load(), 1u);
  resolve_membership_with_chain(NoChainSource{}, 900, {}, std::nullopt, "127.0.0.1:1");
  EXPECT_EQ(c.membership_state.load(), 1u);
  EXPECT_EQ(c.tip_height.load(), 900u);
  resolve_membership_with_chain(NoChainSource{}, std::nullopt, {}, std::nullopt, "127.0.0.1:1");
  // Without a tip the known flag is cleared, but the height of 900 stays as the highest one seen.
  EXPECT_EQ(c.tip_known.load(), 0u);
  EXPECT_EQ(c.tip_height.load(), 900u);
  // A negative tip counts as known and leaves the height alone. Converted to unsigned without a
  // check, -5 would become a huge number and overwrite the 900.
  resolve_membership_with_chain(NoChainSource{}, -5, {}, std::nullopt, "127.0.0.1:1");
  EXPECT_EQ(c.tip_height.load(), 900u);
  EXPECT_EQ(c.tip_known.load(), 1u);

  // Undecided and unknown cell values read as UNLISTED.
  for (int64_t value : {0, 2, 4, -1}) {
    EXPECT_EQ(from_cell_value(value), RelayMembership::Unlisted) << value;
  }
  // The values 1 and 3 are the ones that open the data routes, and they match what the decisions
  // publish.
  EXPECT_EQ(from_cell_value(1), RelayMembership::DevLocal);
  EXPECT_EQ(from_cell_value(3), RelayMembership::RosterActive);
}

// One router and one guard serve the whole test; only the live state changes, so the later answers
// show that the guard reads the state per request and not just when it is installed.
TEST(MembershipGuard, UnlistedRelayKeepsOnlyTheOpenPaths) {
  auto router = route_table(memory_store());
  LiveMembership live(RelayMembership::Unlisted);
  router->set_middleware(membership_guard(live));
  EXPECT_EQ(call(*router, request("GET", "/health")).status, 200u);
  auto with_query = request("GET", "/v1/relay/info");
  // The query is added to the raw target to show that the guard compares the path without it.
  with_query.target = "/v1/relay/info?x=1";
  EXPECT_EQ(call(*router, with_query).status, 200u);
  EXPECT_EQ(call(*router, request("GET", "/v1/relay/attest")).status, 200u);
  // None of these is an open path. Some are near misses, such as /health/ with its trailing slash
  // or /V1 in upper case, and /v1/roster/descriptors shows that roster routes are closed too.
  for (const char* path : {"/v1/mailbox/poll", "/v1/admin/stats", "/health/", "/metrics",
                           "/v1/relay/info/", "/V1/relay/info", "/v1/roster/descriptors"}) {
    Response answer = call(*router, request("POST", path));
    EXPECT_EQ(answer.status, 503u) << path;
    EXPECT_EQ(answer.body, R"({"error":"RelayNotInFinalizedRoster","state":"UNLISTED"})");
  }
  // The exchange returns the state it replaces, which confirms that the refusals above were made
  // under Unlisted.
  EXPECT_EQ(live.exchange(RelayMembership::RosterActive), RelayMembership::Unlisted);
  EXPECT_EQ(call(*router, request("GET", "/health/")).status, 404u);
  live.exchange(RelayMembership::DevLocal);
  // Only the guard's 503 is ruled out, as the admin route may give a different answer of its own
  // to a plain request.
  EXPECT_NE(call(*router, request("GET", "/v1/admin/stats")).status, 503u);
}

}  // namespace
}  // namespace messenger_relay_server::membership
