/*
 * Checks how a relay's membership is decided from a roster file, a chain roster answer, the
 * relay's identity and its listen address, and what that decision leaves in process-wide state.
 * Two tests run tables of cases through the inner resolve functions, and one walks a sequence of
 * chain answers. The last goes through resolve_membership_with_chain and looks at the state and
 * tip cells. Counters, the last verified roster and the identity text outlive a call, so the tests
 * seed the cells they need, and the order of steps within a test matters.
 */
#include "messenger_relay_server/membership_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/testing/byte_fixtures.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/testing/roster_files.h"

namespace messenger_relay_server::membership {
namespace {

using base::testing::filled;
using chain_roster::ChainRosterError;

// Positional, so {1, 9, 1} reads as active, epoch 9, identity readable. The defaulted comparison
// lets one check cover all three cells.
struct Cells {
  uint64_t active, epoch, readable;
  bool operator==(const Cells&) const = default;
};
// Makes three separate loads, not one snapshot. That is enough here because the resolve call has
// returned before the cells are read.
Cells cells() {
  auto& c = counters();
  return {c.membership_active.load(), c.membership_epoch.load(),
          c.membership_identity_readable.load()};
}

// The cells show how far a decision got. A refused file leaves {0, 0, 0} even though an identity
// was passed in, a missing identity leaves {0, kEpoch, 0} because the roster had already verified,
// and a stranger leaves {0, kEpoch, 1}.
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
    // Seeding with 7 means a row that expects zeros passes only if the decision wrote them, and
    // values left by the previous row cannot satisfy the check.
    counters().membership_active.store(7);
    counters().membership_epoch.store(7);
    counters().membership_identity_readable.store(7);
    auto decided = resolve_membership_inner(c.file, c.key, c.identity, c.listen);
    EXPECT_EQ(decided.state, c.state) << c.what;
    if (c.message.empty()) {
      // The dereference in the failure text is evaluated only when the check fails, which is when
      // a message exists.
      EXPECT_FALSE(decided.message) << c.what << ": " << *decided.message;
    } else {
      // An ASSERT, because the next line dereferences the message; a failure here ends the test
      // and skips the remaining rows.
      ASSERT_TRUE(decided.message) << c.what;
      // rfind with position 0 can match only at the start, so a row may give just a prefix. The
      // refused-file row relies on this to leave out the reason that follows "unreadable: ".
      EXPECT_EQ(decided.message->rfind(c.message, 0), 0u) << c.what << ": " << *decided.message;
    }
    EXPECT_EQ(cells(), c.cells) << c.what;
  }
}

TEST_F(RosterFiles, ChainAnswersDecideBeforeTheFile) {
  const auto member = filled(0x11);
  // The first field is the declared fallback height, unset here. The file lists the member, so a
  // result taken from it by mistake would show up below.
  RosterFileOptions file_listing_me{std::nullopt, good_roster(), std::string(kRootHex)};
  const VerifiedRoster chain{{filled(0x44), member}, 9};

  // The tip of 5 is separate from the roster's epoch of 9; the epoch cell must follow the roster.
  auto active = resolve_membership_with_chain_inner(chain, 5, file_listing_me, member, "0.0.0.0:1");
  EXPECT_EQ(active, (MembershipDecision{std::nullopt, RelayMembership::RosterActive,
                                        RosterSource::ChainTrst}));
  EXPECT_EQ(cells(), (Cells{1, 9, 1}));
  EXPECT_EQ(last_verified_roster(), chain);
  EXPECT_EQ(my_identity_hex(), base::to_hex(member));

  auto stranger = resolve_membership_with_chain_inner(chain, 5, file_listing_me, filled(0x55),
                                                      "127.0.0.1:1");
  EXPECT_EQ(stranger.state, RelayMembership::Unlisted);
  EXPECT_EQ(stranger.message,
            "UNLISTED: ключ этого реле НЕ входит в 2 член(ов) финализированной проекции TRST "
            "эпохи 9 (проекция сошлась — расходится личность реле, а не цепь)");
  EXPECT_EQ(cells(), (Cells{0, 9, 1}));
  // The identity is recorded even when the relay is refused. The next step depends on this, since
  // it expects 0x55 to survive a call without an identity.
  EXPECT_EQ(my_identity_hex(), base::to_hex(filled(0x55)));

  // No identity: the roster is still noted, the identity kept from before.
  auto blind =
      resolve_membership_with_chain_inner(VerifiedRoster{{member}, 10}, 5, {}, std::nullopt, "");
  EXPECT_EQ(blind.message,
            "UNLISTED: цепной ростер получен и финализирован, но ключ relay_identity_v1 "
            "недоступен — членство установить нечем (это НЕ беда ростера)");
  // The readable cell describes this call alone and drops to 0, while the identity text keeps its
  // last known value.
  EXPECT_EQ(cells(), (Cells{0, 10, 0}));
  EXPECT_EQ(last_verified_roster()->epoch, 10u);
  EXPECT_EQ(my_identity_hex(), base::to_hex(filled(0x55)));

  // An empty chain roster is never replaced by a file that lists the relay.
  auto empty = resolve_membership_with_chain_inner(VerifiedRoster{{}, 11}, 5, file_listing_me,
                                                   member, "127.0.0.1:1");
  // A loopback address does not turn this into DevLocal: an empty roster is still an answer from
  // the chain, so the source stays ChainTrst.
  EXPECT_EQ(empty.state, RelayMembership::Unlisted);
  EXPECT_EQ(empty.source, RosterSource::ChainTrst);
  EXPECT_EQ(empty.message,
            "UNLISTED: NO CHAIN RELAYS YET: в цепи ещё нет зарегистрированных реле (проверенный "
            "состав цепи эпохи 11 пуст) — членство из файла флота не берётся (D-165, D-415 п.2); "
            "реле станет членом, когда его запись TREL войдёт в ростер цепи");

  // Without a chain source the file decides, as FILE when a path is given.
  auto by_file = resolve_membership_with_chain_inner(NoChainSource{}, std::nullopt,
                                                     file_listing_me, member, "0.0.0.0:1");
  EXPECT_EQ(by_file, (MembershipDecision{std::nullopt, RelayMembership::RosterActive,
                                         RosterSource::File}));
  // With neither chain nor file, the bind address decides, and the bracketed IPv6 loopback counts
  // as local.
  auto none = resolve_membership_with_chain_inner(NoChainSource{}, std::nullopt, {}, member,
                                                  "[::1]:1");
  EXPECT_EQ(none, (MembershipDecision{std::nullopt, RelayMembership::DevLocal, RosterSource::None}));
  // A file never reaches the chain-verified roster.
  EXPECT_EQ(last_verified_roster()->epoch, 11u);
}

TEST_F(RosterFiles, ChainErrorsAndTheDeclaredFallback) {
  const auto member = filled(0x11);
  const ChainRosterError down{ChainRosterError::Kind::Unavailable, "connect refused"};
  // The display text of the error above: wording for its kind, then its detail. The rows embed it
  // in their expected messages.
  const std::string e = "шлюз недоступен: connect refused";
  const std::string path = good_roster();
  const std::string root(kRootHex);
  struct Case {
    const char* what;
    RosterFileOptions file;
    std::optional<int64_t> tip;
    // Compared as a whole, so unlike the file table the message must match exactly, along with
    // state and source.
    MembershipDecision decision;
  };
  // With a fallback declared from 1000, tip 999 leaves the file unread, while tip 1000 or an
  // unknown tip lets the file decide. A message does not imply refusal: an active fallback carries
  // a warning. The source is None while the file is unread, but FileLegacyDeclared once it is
  // consulted, even if it then refuses.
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
    // The loopback address is deliberate: after a chain error it does not soften a refusal into
    // DevLocal.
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

TEST(MembershipPublish, StateAndTipCells) {
  auto& c = counters();
  // The seeds make both effects visible: 500 is above the tip of 400 passed next, and tip_known
  // must change from 0 to 1.
  c.tip_height.store(500);
  c.tip_known.store(0);
  auto decided = resolve_membership_with_chain(NoChainSource{}, 400, {}, std::nullopt, "0.0.0.0:1");
  EXPECT_EQ(decided.state, RelayMembership::Unlisted);
  // The state cell holds 1 for DevLocal, 2 for Unlisted and 3 for RosterActive, the same numbers
  // from_cell_value reads back below.
  EXPECT_EQ(c.membership_state.load(), 2u);
  EXPECT_EQ(c.tip_height.load(), 500u);  // never lowered
  EXPECT_EQ(c.tip_known.load(), 1u);
  resolve_membership_with_chain(NoChainSource{}, 900, {}, std::nullopt, "127.0.0.1:1");
  EXPECT_EQ(c.membership_state.load(), 1u);
  EXPECT_EQ(c.tip_height.load(), 900u);
  resolve_membership_with_chain(NoChainSource{}, std::nullopt, {}, std::nullopt, "127.0.0.1:1");
  // A missing tip clears only the known flag; the highest height seen so far stays at 900.
  EXPECT_EQ(c.tip_known.load(), 0u);
  EXPECT_EQ(c.tip_height.load(), 900u);
  // A negative tip still counts as known but must not move the height. Converted to unsigned, -5
  // would be a huge number and would win over 900.
  resolve_membership_with_chain(NoChainSource{}, -5, {}, std::nullopt, "127.0.0.1:1");
  EXPECT_EQ(c.tip_height.load(), 900u);
  EXPECT_EQ(c.tip_known.load(), 1u);

  // Undecided and unknown cell values read as UNLISTED.
  for (int64_t value : {0, 2, 4, -1}) {
    // Here 2 is the state's own number, while 0, 4 and -1 stand for no state. Mapping them to
    // Unlisted means an unset or odd cell does not read as membership.
    EXPECT_EQ(from_cell_value(value), RelayMembership::Unlisted) << value;
  }
  EXPECT_EQ(from_cell_value(1), RelayMembership::DevLocal);
  EXPECT_EQ(from_cell_value(3), RelayMembership::RosterActive);
}

}  // namespace
}  // namespace messenger_relay_server::membership
