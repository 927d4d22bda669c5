/*
 * Checks three pieces that sort text or state into fixed forms: network labels, the order of
 * transports to try, and the printed form of a handshake mismatch. A label is normalised, looked
 * up in a synonym table and mapped to a network; two labels agree when both lookups succeed with
 * the same network. The ladder takes bridge lines and two flags and returns an ordered list. The
 * tests share no state, and most are tables whose rows print their input when they fail.
 */
#include "messenger_registration/network_label.h"

#include <gtest/gtest.h>

#include <set>

#include "messenger_registration/handshake_v2.h"
#include "messenger_registration/transport_ladder.h"

namespace {

namespace nl = messenger_registration::network_label;
using nl::ChainNetwork;

TEST(NetworkLabel, ParsesEveryTableLabelAndNothingElse) {
  struct Case {
    const char* label;
    std::optional<ChainNetwork> network;
  };
  // " \tTavrin-testnet \n" is trimmed, folded to lower case and loses its prefix, leaving
  // "testnet". "tavrin-tavrin-main" loses only one prefix, and the "tavrin-main" left over is not
  // in the table. Matching is exact after that: there is no match on a prefix, and look-alike
  // letters or an inner space make a label unknown.
  const Case cases[] = {
      {"test", ChainNetwork::Testnet},
      {"testnet", ChainNetwork::Testnet},
      {"TESTNET", ChainNetwork::Testnet},
      {" \tTavrin-testnet \n", ChainNetwork::Testnet},
      {"\xE3\x80\x80testnet\xC2\xA0", ChainNetwork::Testnet},  // U+3000, U+00A0
      {"ttav-closed", ChainNetwork::Testnet},
      {"Tavrin-TTAV-Closed", ChainNetwork::Testnet},
      {"ttav-stand1", ChainNetwork::Testnet},
      {"regtest", ChainNetwork::Devnet},
      {"devnet", ChainNetwork::Devnet},
      {"main", ChainNetwork::Mainnet},
      {"MAIN", ChainNetwork::Mainnet},
      {"mainnet", ChainNetwork::Mainnet},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"tavrin-", std::nullopt},
      {"tavrin-tavrin-main", std::nullopt},
      {"test-net", std::nullopt},
      {"mainnet2", std::nullopt},
      {"tavrin_testnet", std::nullopt},
      {"TESTNE\xD0\xA2", std::nullopt},    // the last letter is the Cyrillic capital Te
      {"test\xE2\x80\x8B", std::nullopt},  // a zero width space is not white space
      {"te st", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nl::parse_network_label(c.label), c.network) << c.label;
  }
}

// The prefix goes only from the start of the trimmed text, so "x-tavrin-main" keeps it.
// Normalising does not consult the table and may return an empty string.
TEST(NetworkLabel, NormaliseTrimsFoldsAndDropsOnePrefix) {
  EXPECT_EQ(nl::normalise(" TestNet\n"), "testnet");
  EXPECT_EQ(nl::normalise("Tavrin-TTAV-Closed"), "ttav-closed");
  EXPECT_EQ(nl::normalise("tavrin-"), "");
  EXPECT_EQ(nl::normalise("TAVRIN-tavrin-main"), "tavrin-main");
  EXPECT_EQ(nl::normalise(" \t "), "");
  EXPECT_EQ(nl::normalise(" x-tavrin-main"), "x-tavrin-main");
}

TEST(NetworkLabel, TableHasOneCanonicalLabelPerNetwork) {
  std::set<std::string_view> labels;
  // The set drops repeats, so the size counts distinct labels. Adding a synonym means changing
  // this number.
  for (const auto& entry : nl::synonyms()) labels.insert(entry.label);
  EXPECT_EQ(labels.size(), 8u);
  for (auto network : {ChainNetwork::Mainnet, ChainNetwork::Testnet, ChainNetwork::Devnet}) {
    // A canonical label must itself be in the table and lead back to its own network, or a label
    // written by one side could not be read by the other.
    const auto* entry = nl::synonym_for(nl::canonical_label(network));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->network, network);
  }
  // The lookup normalises its argument, so the prefixed, mixed-case form finds the plain entry.
  EXPECT_EQ(nl::synonym_for("Tavrin-TTAV-Closed")->retire_after, "2026-12-01");
  EXPECT_EQ(nl::synonym_for("test")->retire_after, std::nullopt);
}

TEST(NetworkLabel, AgreementNeedsBothLabelsInTheTable) {
  struct Case {
    const char* a;
    const char* b;
    bool agree;
  };
  // Unknown labels do not agree even when they are the same text, as "mainnet2" twice and two
  // empty strings show.
  const Case cases[] = {
      {"test", "ttav-closed", true},    {"regtest", "devnet", true},
      {"main", "Tavrin-mainnet", true}, {"main", "test", false},
      {"mainnet2", "mainnet2", false},  {"", "", false},
      {"testnet", "", false},
  };
  for (const auto& c : cases) {
    // Both orders are tried, since agreement must not depend on which side asks.
    EXPECT_EQ(nl::network_labels_agree(c.a, c.b), c.agree) << c.a << " / " << c.b;
    EXPECT_EQ(nl::network_labels_agree(c.b, c.a), c.agree) << c.b << " / " << c.a;
  }
}

namespace tl = messenger_registration::transport_ladder;

TEST(TransportLadder, OrdersDirectObfs4OtherBridgesThenVpn) {
  struct Case {
    const char* name;
    tl::LadderInput input;
    std::vector<tl::Transport> ladder;
  };
  // The two flags are VPN available and ghost mode. Ghost mode removes the direct connection, so
  // with no bridges and no VPN the ladder is empty rather than falling back to direct. Obfs4
  // bridges move ahead of the others, each group keeps its input order, and a bridge line stays as
  // given, including the space before "OBFS4 B".
  const Case cases[] = {
      {"ghost with nothing", {{}, false, true}, {}},
      {"nothing else", {{}, false, false}, {tl::Direct{}}},
      {"ghost with a vpn", {{}, true, true}, {tl::Vpn{}}},
      {"mixed bridges",
       {{"webtunnel A", " OBFS4 B", "", "obfs4 C"}, true, false},
       {tl::Direct{}, tl::Bridge{" OBFS4 B"}, tl::Bridge{"obfs4 C"}, tl::Bridge{"webtunnel A"},
        tl::Vpn{}}},
      {"blank lines never reach the ladder", {{" ", "\t\xC2\xA0", "\n"}, false, true}, {}},
      {"input order kept within each group",
       {{"snowflake 1", "obfs4 x", "meek 2", "Obfs4 y"}, false, true},
       {tl::Bridge{"obfs4 x"}, tl::Bridge{"Obfs4 y"}, tl::Bridge{"snowflake 1"},
        tl::Bridge{"meek 2"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tl::ladder(c.input), c.ladder) << c.name;
  }
}

TEST(TransportLadder, Obfs4IsTheFirstFiveNonBlankCharacters) {
  struct Case {
    const char* line;
    bool obfs4;
  };
  // Only leading blanks are skipped, U+2000 among them: "obfs 4" fails because the space inside it
  // counts. No word end is needed after the five characters, so "obfs4x" passes, and a line
  // shorter than five is simply not obfs4.
  const Case cases[] = {
      {"obfs4", true},
      {"  OBFS4 1.2.3.4:443", true},
      {"\xE2\x80\x80obfs4x", true},
      {"obfs3 1.2.3.4", false},
      {"obfs", false},
      {"webtunnel obfs4", false},
      {"", false},
      {"obfs 4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tl::is_obfs4(c.line), c.obfs4) << c.line;
  }
}

namespace hs = messenger_registration::handshake_v2;

TEST(HandshakeV2Mismatch, DebugTextIsTheDerivedForm) {
  using M = hs::HandshakeV2Mismatch;
  struct Case {
    M mismatch;
    const char* text;
  };
  // The text follows Rust's derived Debug: a variant without fields prints its bare name, and
  // named fields go in braces. The 255 must come out as a number, not as a character. In the last
  // row the quotes, the backslash and the newline are escaped, so the message stays on one line.
  const Case cases[] = {
      {{M::Network{ChainNetwork::Mainnet, ChainNetwork::Devnet}},
       "Network { ours: Mainnet, theirs: Devnet }"},
      {{M::Genesis{}}, "Genesis"},
      {{M::ProtocolVersion{2, 65535}}, "ProtocolVersion { ours: 2, theirs: 65535 }"},
      {{M::PrivacyProfileDowngrade{hs::PrivacyProfile::Ghost, hs::PrivacyProfile::Personal}},
       "PrivacyProfileDowngrade { ours: Ghost, theirs: Personal }"},
      {{M::Bundle{}}, "Bundle"},
      {{M::Generation{7, 4294967295u}}, "Generation { ours: 7, theirs: 4294967295 }"},
      {{M::Parties{}}, "Parties"},
      {{M::UnsupportedTranscriptVersion{255}}, "UnsupportedTranscriptVersion { found: 255 }"},
      {{M::Malformed{"peer \"key\"\\x\n"}}, R"(Malformed("peer \"key\"\\x\n"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hs::debug(c.mismatch), c.text);
  }
}

}  // namespace
