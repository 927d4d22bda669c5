/*
 * Pins how chain profile tables answer genesis look-ups, and how each GatewayError is worded,
 * dumped and classed as retryable. The two subjects meet in the genesis errors, whose text ends
 * with the list of accepted chains. Display with two arguments takes that list from the table it
 * is given, while display with one argument reads the process-wide table set by
 * install_chain_profiles. That table can be set once per process, so a single test here installs
 * it and the others build a table of their own.
 */
#include "messenger_gateway_client/gateway_error.h"

#include <gtest/gtest.h>

#include <set>

#include "messenger_gateway_client/chain_profiles.h"

namespace messenger_gateway_client {
namespace {

using Kind = GatewayError::Kind;

// Profiles as a program hands them in; the genesis values are made up for the test.
const NetworkProfile kAccepted{"testnet-0.3.0-closed", std::string(64, 'a')};
// Sixteen digits plus 48 letters make up the 64 of a genesis. Mixing 0-9 with letters lets the
// upper-case look-up below show that digits pass through case folding unchanged.
const NetworkProfile kRetired{"testnet-0.2.0", "0123456789abcdef" + std::string(48, 'b')};

// Desktop takes an accepted and a retired profile, relay_server only a retired one, so a relay
// server accepts no chain yet can still name the retired one.
TEST(ChainProfiles, DesktopAndRelayServerTables) {
  auto desktop = ChainProfiles::desktop(kAccepted, kRetired);
  EXPECT_EQ(desktop.testnet_profile_for(kAccepted.genesis_hex), kAccepted);
  // A look-up trims white space at both ends and ignores case: two spaces, 64 capital A and a
  // newline still find the lower-case profile.
  EXPECT_EQ(desktop.testnet_profile_for("  " + std::string(64, 'A') + "\n"), kAccepted);
  // 63 and 65 digits sit on either side of the right length: neither a prefix nor a longer string
  // counts as a match.
  EXPECT_EQ(desktop.testnet_profile_for(std::string(63, 'a')), std::nullopt);
  EXPECT_EQ(desktop.testnet_profile_for(std::string(65, 'a')), std::nullopt);
  // The two look-ups do not overlap. A retired genesis is absent from the accepted side and the
  // reverse, which lets a caller report a retired chain differently from an unknown one.
  EXPECT_EQ(desktop.testnet_profile_for(kRetired.genesis_hex), std::nullopt);
  EXPECT_EQ(desktop.retired_testnet_profile_for("0123456789ABCDEF" + std::string(48, 'B')),
            kRetired);
  EXPECT_EQ(desktop.retired_testnet_profile_for(kAccepted.genesis_hex), std::nullopt);
  EXPECT_EQ(desktop.accepted_genesis_summary(), "testnet-0.3.0-closed=" + std::string(64, 'a'));

  auto relay = ChainProfiles::relay_server(kRetired);
  EXPECT_EQ(relay.testnet_profile_for(kAccepted.genesis_hex), std::nullopt);
  EXPECT_EQ(relay.retired_testnet_profile_for(kRetired.genesis_hex), kRetired);
  // With no accepted profile the summary is a full sentence rather than an empty string, so an
  // error text that ends with it still reads whole.
  EXPECT_EQ(relay.accepted_genesis_summary(),
            "ничего не вкомпилировано (сборка без сетевого профиля: пол задаёт вызывающий)");
}

// The steps depend on their order, since the empty look-ups hold only until the table is
// installed. The table outlives the test, so no other test in this process may install one, and
// the test cannot run twice in one process.
TEST(ChainProfiles, NothingBeforeInstallingThenTheProgramsTable) {
  EXPECT_EQ(testnet_profile_for(kAccepted.genesis_hex), std::nullopt);
  EXPECT_EQ(accepted_genesis_summary(), ChainProfiles::none().accepted_genesis_summary());
  install_chain_profiles(ChainProfiles::desktop(kAccepted, kRetired));
  EXPECT_EQ(testnet_profile_for(kAccepted.genesis_hex), kAccepted);
  EXPECT_EQ(retired_testnet_profile_for(kRetired.genesis_hex), kRetired);
  EXPECT_EQ(display(GatewayError(Kind::GenesisMismatch)),
            "gateway is on a different chain: its genesis is not one this build accepts. "
            "Принимаются: testnet-0.3.0-closed=" +
                kAccepted.genesis_hex);
  // The death test runs the call in a child process, so this process keeps its table. Even an
  // empty table counts as a second installation.
  EXPECT_DEATH(install_chain_profiles(ChainProfiles::none()), "installed twice");
}

// Labels are compared whole after trimming and case folding. "testnet-0.3.0" is refused although
// it begins with an accepted label, and so is an empty label.
TEST(ChainProfiles, BuildAcceptsTheTestNetworkOnly) {
  struct Case {
    std::string_view label;
    bool accepted;
  } cases[] = {
      {"testnet", true},  {"Tavrin-Test", true},    {" ttav-closed ", true},
      {"mainnet", false}, {"devnet", false},        {"regtest", false},
      {"", false},        {"testnet-0.3.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(build_accepts_network(c.label), c.accepted) << c.label;
}

TEST(GatewayError, TextsDebugFormsAndRetry) {
  const auto profiles = ChainProfiles::desktop(kAccepted, kRetired);
  const std::string summary = "testnet-0.3.0-closed=" + kAccepted.genesis_hex;
  // Two different values, so that swapping the pinned and the presented key would show in the
  // text.
  const std::string pin(64, 'c'), other(64, 'd');
  // 5001 + 5000 is 10001, one more than the 10000 the refusal text asks for.
  tavid_ladder::TavidLadderRefusal fee{tavid_ladder::TavidLadderRefusal::FeeSplit{5001, 5000}};
  // Kinds without data convert to a GatewayError implicitly; those that carry data come from the
  // named factories.
  struct Case {
    GatewayError error;
    std::string text;
    std::string debug;
    // True for Unavailable and for statuses 500 to 599 only. The neighbours 499 and 600 mark both
    // ends of that range.
    bool retryable;
  } cases[] = {
      {Kind::ProxyRequired, "proxy required but not configured/invalid", "ProxyRequired", false},
      {Kind::Unavailable, "gateway unavailable", "Unavailable", true},
      {GatewayError::status(404), "gateway returned HTTP 404", "Status(404)", false},
      {GatewayError::status(499), "gateway returned HTTP 499", "Status(499)", false},
      {GatewayError::status(500), "gateway returned HTTP 500", "Status(500)", true},
      {GatewayError::status(503), "gateway returned HTTP 503", "Status(503)", true},
      {GatewayError::status(599), "gateway returned HTTP 599", "Status(599)", true},
      {GatewayError::status(600), "gateway returned HTTP 600", "Status(600)", false},
      {Kind::Malformed, "malformed gateway response", "Malformed", false},
      {Kind::NotConfirmed, "transaction not confirmed / not found", "NotConfirmed", false},
      {Kind::NotInBlock,
       "transaction is in the mempool, not yet in a block: no inclusion proof yet", "NotInBlock",
       false},
      {Kind::NoRecord, "no registration record in the transaction", "NoRecord", false},
      {Kind::BadProof, "inclusion proof did not verify", "BadProof", false},
      {Kind::InsecureTransport,
       "insecure transport: cleartext http to a non-loopback host is refused", "InsecureTransport",
       false},
      {Kind::ChainMismatch, "gateway response is bound to a different chain/network",
       "ChainMismatch", false},
      {Kind::GenesisMismatch,
       "gateway is on a different chain: its genesis is not one this build accepts. "
       "Принимаются: " +
           summary,
       "GenesisMismatch", false},
      {GatewayError::retired_chain("testnet-0.2.0"),
       "gateway is on testnet-0.2.0, a chain this build no longer accepts (replaced by the 0.3.0 "
       "reset). Принимаются: " +
           summary,
       "RetiredChain { name: \"testnet-0.2.0\" }", false},
      {GatewayError::spki_pin_mismatch(pin, other),
       "gateway TLS key is not the pinned one: pinned SPKI " + pin + ", presented " + other,
       "SpkiPinMismatch { pinned: \"" + pin + "\", presented: Some(\"" + other + "\") }", false},
      {GatewayError::spki_pin_mismatch(pin, std::nullopt),
       "gateway TLS key is not the pinned one: pinned SPKI " + pin +
           ", presented no readable certificate",
       "SpkiPinMismatch { pinned: \"" + pin + "\", presented: None }", false},
      {GatewayError::spki_pin_unproven(pin),
       "gateway showed the pinned TLS certificate (" + pin + ") but did not prove it holds its key",
       "SpkiPinUnproven { pinned: \"" + pin + "\" }", false},
      {Kind::SpkiPinMissing,
       "gateway TLS key is not pinned: a gateway off loopback and off .onion is reached only "
       "with its SPKI pin (the bootstrap file's spki_sha256)",
       "SpkiPinMissing", false},
      {Kind::TxidMismatch, "gateway returned a proof for a different txid than requested",
       "TxidMismatch", false},
      {Kind::ChainUnbound,
       "no chain bound: pin the chain's genesis (with_chain) or a release-signed checkpoint",
       "ChainUnbound", false},
      {GatewayError::chain_below_work_floor(5, 7),
       "chain below the client's work floor: walked 5, floor is 7",
       "ChainBelowWorkFloor { have: 5, need: 7 }", false},
      {GatewayError::chain_below_work_floor(~u128{0}, u128{1} << 64),
       "chain below the client's work floor: walked 340282366920938463463374607431768211455, "
       "floor is 18446744073709551616",
       "ChainBelowWorkFloor { have: 340282366920938463463374607431768211455, need: "
       "18446744073709551616 }",
       false},
      {Kind::CheckpointUnanchored, "inclusion proof does not anchor to the pinned chain checkpoint",
       "CheckpointUnanchored", false},
      {GatewayError::unverified_header_chain("anchor \"A\" not found"),
       "could not verify the proof's block from the trusted anchor: anchor \"A\" not found",
       "UnverifiedHeaderChain(\"anchor \\\"A\\\" not found\")", false},
      {GatewayError::roster_mismatch("placement differs"),
       "the gateway's roster did not survive recomputation: placement differs",
       "RosterMismatch(\"placement differs\")", false},
      {GatewayError::tavid_ladder_refused(fee),
       "the gateway's TAVID price ladder is refused: fee_split_bp 5001+5000 ≠ 10000",
       "TavidLadderRefused(FeeSplit(5001, 5000))", false},
  };
  for (const auto& c : cases) {
    // The table is passed in, so the expected texts hold whether or not the installing test has
    // already run. The work floor cases use 2^128-1 and 2^64 to prove that the numbers print in
    // full beyond 64 bits.
    EXPECT_EQ(display(c.error, profiles), c.text) << c.debug;
    EXPECT_EQ(debug(c.error), c.debug);
    EXPECT_EQ(c.error.is_retryable_read(), c.retryable) << c.debug;
  }
  // Every kind has a case above.
  std::set<Kind> kinds;
  // The set folds repeated kinds, such as the several statuses, into one.
  for (const auto& c : cases) kinds.insert(c.error.kind());
  // The count works while the kinds are numbered from 0 without gaps and TavidLadderRefused is the
  // last. Add a new kind before it, so that a missing case fails here.
  EXPECT_EQ(kinds.size(), size_t(Kind::TavidLadderRefused) + 1);

  // The same error ends differently with another table: the list is looked up when the text is
  // made, not stored in the error.
  EXPECT_EQ(display(GatewayError(Kind::GenesisMismatch), ChainProfiles::relay_server(kRetired)),
            "gateway is on a different chain: its genesis is not one this build accepts. "
            "Принимаются: ничего не вкомпилировано (сборка без сетевого профиля: пол задаёт "
            "вызывающий)");
}

}  // namespace
}  // namespace messenger_gateway_client
