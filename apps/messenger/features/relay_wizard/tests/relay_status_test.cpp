/*
 * Checks the relay wizard's calculations against small tables and exact texts: where the next
 * block falls in the payout epoch, the stake fee, which relay in a list is the operator's, and
 * what the gateway's parameters amount to. Builder functions fill just the gateway fields a case
 * depends on, so those tests need no server and no database. The service key tests run on a
 * profile fixture instead and follow an address through the profile's key-value store as it is
 * bound, read back under a network label, replaced or refused. Many messages are compared word for
 * word, so rewording one means changing it here too.
 */
#include "messenger_app/relay_wizard/relay_status.h"

#include <gtest/gtest.h>

#include <limits>

#include "bech32/bech32.h"
#include "messenger_app/relay_wizard/service_key.h"
#include "messenger_store/kv.h"
#include "operator_gateway.h"
#include "operator_profile.h"

namespace messenger_app::relay_wizard {
namespace {

namespace gw = messenger_gateway_client;
using Kind = RelayWizardErrorKind;

// An absent `epoch` stands for a gateway that did not report the length; the other parameters keep
// their defaults.
gw::NetworkParams chain_at(int64_t tip, std::optional<int64_t> epoch) {
  gw::NetworkParams params;
  params.tip_height = tip;
  params.relay_payout_epoch = epoch;
  return params;
}

// The window describes the block after the tip, and its boundary is the first multiple of the
// epoch length above that block. Tip 1050 with length 144 gives next height 1051, boundary 8 * 144
// = 1152 and 1152 - 1051 = 101 blocks left. At tip 1007 the next block, 1008, is itself a
// multiple, so the boundary moves on to 1152 and a full 144 blocks are left. A negative tip counts
// as 0, which makes the next height 1.
TEST(EpochWindow, PositionOfTheNextBlock) {
  // At this tip the blocks left still come from the remainder: the value ends in 7, so with length
  // 10 they are 10 - 7 = 3, although the saturated boundary equals the next height.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t tip;
    int64_t epoch;
    // In order: next height, epoch length, boundary height, blocks left, margin. The margin is a
    // quarter of the length rounded down and capped at 10: 39 gives 9, 40 and 1000 give 10, 3
    // gives 0.
    EpochWindow window;
  } cases[] = {
      {19, 10, {20, 10, 30, 10, 2}},
      {28, 10, {29, 10, 30, 1, 2}},
      {-5, 10, {1, 10, 10, 9, 2}},
      {1050, 144, {1051, 144, 1152, 101, 10}},
      {1000, 144, {1001, 144, 1008, 7, 10}},
      {1007, 144, {1008, 144, 1152, 144, 10}},
      {0, 39, {1, 39, 39, 38, 9}},
      {0, 40, {1, 40, 40, 39, 10}},
      {0, 1000, {1, 1000, 1000, 999, 10}},
      {0, 20, {1, 20, 20, 19, 5}},
      {0, 3, {1, 3, 3, 2, 0}},
      // The next height and the boundary saturate instead of wrapping.
      {kMax, 10, {kMax, 10, kMax, 10 - kMax % 10, 2}},
  };
  for (const Case& c : cases) {
    auto window = epoch_window(chain_at(c.tip, c.epoch));
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(window.has_value()) << c.tip << "/" << c.epoch;
    EXPECT_EQ(*window, c.window) << c.tip << "/" << c.epoch;
  }
  // Tip 1000 leaves 7 blocks, under the margin of 10; tip 1050 leaves 101.
  EXPECT_TRUE(MUST(epoch_window(chain_at(1000, 144))).too_close());
  EXPECT_FALSE(MUST(epoch_window(chain_at(1050, 144))).too_close());
  // A margin of 0 never asks to wait.
  EXPECT_FALSE(MUST(epoch_window(chain_at(1, 3))).too_close());
}

// Absent, zero and negative lengths get the same error. No default length is put in their place,
// since a boundary computed from a wrong length would make the wait advice meaningless.
TEST(EpochWindow, UnknownLengthIsRefused) {
  for (std::optional<int64_t> epoch :
       {std::optional<int64_t>(), std::optional<int64_t>(0), std::optional<int64_t>(-144)}) {
    auto window = epoch_window(chain_at(100, epoch));
    ASSERT_FALSE(window.has_value());
    EXPECT_EQ(window.error().kind, Kind::EpochLengthUnknown);
    EXPECT_EQ(window.error().text,
              "the gateway did not report the relay payout epoch length (relay_payout_epoch): "
              "the wizard cannot check that S(E) still holds at the height the registration "
              "lands, and does not guess it");
  }
}

// The fee is 228 times the rate, and a rate of 0 is charged as 1, so the estimate never drops to
// zero: 5 * 228 = 1140.
TEST(StakeFee, EstimateAtTheRate) {
  EXPECT_EQ(estimate_stake_fee(0), 228u);
  EXPECT_EQ(estimate_stake_fee(1), 228u);
  EXPECT_EQ(estimate_stake_fee(5), 1140u);
}

// The arguments are all strings, so a swapped order would still compile: payout address, status,
// then relay id. The stake stays unset until a test adds one.
gw::RelayEntry entry(std::string address, std::string status, std::string id) {
  gw::RelayEntry out;
  out.relay_id = std::move(id);
  out.status = std::move(status);
  out.payout_address = std::move(address);
  return out;
}

// An active relay wins over an earlier inactive one with the same address, and among several
// active ones the first in the list wins: "current" is chosen over "old" before it and "later"
// after it.
TEST(FindMyRelay, ByPayoutAddressActiveFirst) {
  gw::RelayList list;
  list.relays = {entry("", "active", "blank"), entry("tav1other", "active", "other"),
                 entry("tav1me", "retired", "old"), entry("tav1me", "Active", "current"),
                 entry("tav1me", "active", "later")};
  // An empty address finds nothing, even though the list holds an active entry whose payout
  // address is empty too. Otherwise a profile without an address would be shown a stranger's
  // relay.
  EXPECT_EQ(find_my_relay(list, ""), std::nullopt);
  EXPECT_EQ(find_my_relay(list, "tav1nobody"), std::nullopt);
  EXPECT_EQ(find_my_relay(list, "tav1me")->relay_id, "current");

  // The trailing space keeps "active " from counting as active, so no entry is preferred and the
  // first one with the address is returned.
  list.relays = {entry("tav1me", "pending", "first"), entry("tav1me", "active ", "second")};
  EXPECT_EQ(find_my_relay(list, "tav1me")->relay_id, "first");

  // The copy of an entry with a stake, and of one without.
  gw::RelayEntry staked = entry("tav1me", "ACTIVE", "staked");
  staked.stake = gw::RelayStake{.txid = std::string(64, 'b'), .vout = 2, .amount_sat = 5000};
  staked.unlock_height = 77;
  list.relays = {staked};
  OnchainRelay found = *find_my_relay(list, "tav1me");
  EXPECT_TRUE(found.is_active());
  EXPECT_EQ(found.stake_txid, std::string(64, 'b'));
  EXPECT_EQ(found.stake_vout, 2u);
  EXPECT_EQ(found.stake_sat, 5000u);
  EXPECT_EQ(found.unlock_height, 77u);
  list.relays = {entry("tav1me", "active", "bare")};
  found = *find_my_relay(list, "tav1me");
  // A relay without a stake reads as an empty txid and amount 0, not as an absent value, so
  // callers have to tell the two apart by these.
  EXPECT_EQ(found.stake_txid, "");
  EXPECT_EQ(found.stake_sat, 0u);
}

// Letter case is folded but spaces are not trimmed, and the whole word must match: "inactive"
// contains "active" and still does not count.
TEST(OnchainRelay, ActiveIgnoresLetterCaseOnly) {
  for (auto [status, active] : {std::pair{"active", true},
                                {"ACTIVE", true},
                                {"Active", true},
                                {" active", false},
                                {"active ", false},
                                {"inactive", false},
                                {"", false}}) {
    EXPECT_EQ((OnchainRelay{.status = status}.is_active()), active) << status;
  }
}

TEST(RelayParams, StakeAndNote) {
  gw::NetworkParams params;
  params.relay_min_stake_sat = 1000;
  params.relay_min_stake_note = "старый узел";
  // The reported floor of 1000 is not taken as the stake: without the effective value the stake
  // stays unknown. The inner parentheses keep the comma between the braces from splitting the
  // macro's arguments.
  EXPECT_EQ(RelayParams::from_network_params(params), (RelayParams{std::nullopt, std::nullopt}));
  EXPECT_EQ(relay_stake_note(params),
            "залог регистрации реле неизвестен: шлюз не назвал relay_min_stake_effective_sat "
            "(S(E) на tip+1; шлюз старше G5 или узел старше Slice F); relay_min_stake_sat — "
            "пол, вместо залога не подставляется; пол для показа: 1000 атомов; пометка шлюза: "
            "старый узел");
  params.relay_min_stake_effective_sat = 50'000;
  params.relay_unlock_delay = 1440;
  EXPECT_EQ(RelayParams::from_network_params(params), (RelayParams{50'000, 1440}));
  // The note is empty once the effective stake is known, although the floor and the gateway's own
  // remark are still set.
  EXPECT_EQ(relay_stake_note(params), "");
  // Unknown values are written as null rather than left out, so a reader of the JSON finds both
  // names.
  EXPECT_EQ(wire_json::to_json(RelayParams{}), R"({"min_stake_sat":null,"unlock_delay":null})");
}

TEST(RelayWizardError, TextsWithTheirFields) {
  // The arguments are need, have and short, with 50228 - 40000 = 10228; the error prints the
  // shortfall it is given.
  EXPECT_EQ(RelayWizardError::insufficient_funds(50'228, 40'000, 10'228).text,
            "insufficient balance: need 50228 atoms, have 40000 (short 10228)");
  // The quote inside the label comes out escaped, so the label's end stays recognisable in the
  // message.
  EXPECT_EQ(RelayWizardError::bad_network("main\"net").text,
            "unknown network label \"main\\\"net\" — cannot derive a payout address on a guessed "
            "network");
  // The arguments are blocks left, margin and boundary height; the boundary appears twice in the
  // text.
  EXPECT_EQ(RelayWizardError::epoch_boundary_near(3, 10, 1008).text,
            "only 3 block(s) left before the relay payout epoch boundary at height 1008 (the "
            "wizard needs at least 10): a registration mined at or after that height is judged "
            "by the NEXT S(E), which may be up to 25% higher, and the node evicts it from the "
            "mempool — wait for block 1008 and register then");
  // Whether a retry makes sense travels with the wrapped failure: the 503 below is marked
  // retryable, the 404 in the transaction error is not.
  RelayWizardError gateway = RelayWizardError::gateway(
      gateway_failure(messenger_onchain_pay::client::ClientError::status(503)));
  EXPECT_EQ(gateway.text, "gateway/network error: Status(503)");
  EXPECT_TRUE(gateway.retryable);
  RelayWizardError tx = RelayWizardError::tx(
      gateway_failure(messenger_onchain_pay::client::ClientError::status(404)));
  EXPECT_EQ(tx.text, "transaction build/broadcast error: Status(404)");
  EXPECT_FALSE(tx.retryable);
}

using ServiceKey = testing::OperatorProfile;

TEST_F(ServiceKey, BindReadBackAndReplace) {
  EXPECT_EQ(saved_service_key(db, "testnet"), std::nullopt);
  const messenger_onchain_pay::Address key = address(0, 7);
  // Surrounding whitespace is dropped before the address is checked and stored, so a pasted line
  // with its line break binds, and the clean text is what is read back.
  ServiceKeyTopUp bound = MUST(bind_service_address(db, "  " + key.text + "\n", "testnet"));
  EXPECT_EQ(bound.address, key.text);
  // A P2WPKH script is a version byte, a length byte and the 20-byte key hash, so skipping two
  // bytes leaves the hash.
  EXPECT_EQ(bound.key_hash, base::to_hex(base::ByteView(key.script).subspan(2)));
  EXPECT_EQ(messenger_store::get_text(db, kRelayServiceAddressKey), key.text);
  // The network label is matched without regard to letter case.
  EXPECT_EQ(saved_service_key(db, "TestNet"), bound);
  // Under another network the stored address is none of its own.
  EXPECT_EQ(saved_service_key(db, "regtest"), std::nullopt);
  // On reading, an unknown label gives nothing, whereas binding under one is an error.
  EXPECT_EQ(saved_service_key(db, "nonsense"), std::nullopt);

  const messenger_onchain_pay::Address other = address(1, 2);
  EXPECT_EQ(MUST(bind_service_address(db, other.text, "testnet")).address, other.text);
  EXPECT_EQ(saved_service_key(db, "testnet")->address, other.text);

  // These two bytes are not valid UTF-8. A stored value that is not text reads as no key instead
  // of failing the caller.
  messenger_app::testing::put(db, kRelayServiceAddressKey, base::Bytes{0xff, 0xfe});
  EXPECT_EQ(saved_service_key(db, "testnet"), std::nullopt);
}

TEST_F(ServiceKey, OnlyP2wpkhOfTheProfilesNetwork) {
  const messenger_onchain_pay::Address key = address(0, 0);
  registration::PaymentSeed s = seed();
  const std::string regtest = MUST(messenger_onchain_pay::derive_address(
                                       s.view(), messenger_onchain_pay::PayNetwork::Regtest, 0, 0))
                                  .text;
  // A well-formed segwit address, but of witness version 1 with a 32-byte program, so it is
  // refused for its type and not for its encoding.
  const std::string taproot = MUST(bech32::encode_segwit_address("ttav", 1, base::Bytes(32, 9)));
  const std::string refusal =
      "not a P2WPKH address of network testnet: the relay service key address is the one the "
      "relay server prints for its service key (register --service-address)";
  for (const std::string& address :
       {regtest, taproot, std::string("mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn"), std::string(""),
        key.text + "x"}) {
    auto bound = bind_service_address(db, address, "testnet");
    ASSERT_FALSE(bound.has_value()) << address;
    EXPECT_EQ(bound.error(), refusal) << address;
  }
  // The address is good here and the label is not, so the message names the network instead of the
  // address.
  EXPECT_EQ(bind_service_address(db, key.text, "moonnet").error(),
            "unknown network label \"moonnet\" — cannot derive a payout address on a guessed "
            "network");
  // Nothing was stored by the refusals.
  EXPECT_EQ(messenger_store::get_blob(db, kRelayServiceAddressKey), std::nullopt);
}

// The address itself is valid, so the bind gets as far as its write, which the fixture makes fail
// for keys matching the pattern. The store's own text must reach the caller.
TEST_F(ServiceKey, StoreFailureIsItsDebugText) {
  messenger_app::testing::refuse_kv_writes(db, "relay_service%");
  auto bound = bind_service_address(db, address(0, 1).text, "testnet");
  ASSERT_FALSE(bound.has_value());
  EXPECT_NE(bound.error().find("injected"), std::string::npos) << bound.error();
}

}  // namespace
}  // namespace messenger_app::relay_wizard
