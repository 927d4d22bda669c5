/*
 * Runs the stake preview against local gateway servers whose answers are set route by route, and
 * checks the balance, fee, epoch window and warnings it reports. A preview combines the network
 * parameters, the relay list and the unspent outputs of the operator's watched scripts. The
 * failover entry point takes a list of gateways, and the requests recorded by the servers show
 * which of them were asked. An answer set again for a route replaces the earlier one, so a test
 * can change the chain's state between two previews.
 */
#include "messenger_app/relay_wizard/stake_prepare.h"

#include <gtest/gtest.h>

#include "messenger_app/relay_wizard/owner_outputs.h"
#include "operator_gateway.h"
#include "operator_profile.h"

namespace messenger_app::relay_wizard {
namespace {

using testing::kGatewayTransport;
using testing::kNoGatewayHere;
using testing::ListedRelay;
using testing::ListedUtxo;
using testing::OperatorGateway;
using testing::params_body;
using testing::relays_body;
using testing::utxos_body;
using Kind = RelayWizardErrorKind;

// Adds to the profile fixture the calls that the tests repeat: preparing on testnet with the
// profile's own seed and payout address, and serving a usable set of parameters.
class StakePreview : public testing::OperatorProfile {
 protected:
  base::Result<StakePrepare, RelayWizardError> prepare(std::vector<std::string> gateways) {
    registration::PaymentSeed s = seed();
    // `s` is a named local because the call works on a view of it, which must stay valid until the
    // call returns.
    return relay_stake_prepare_failover(s.view(), payout(), "testnet", gateways, kGatewayTransport);
  }
  StakePrepare prepared_by(std::vector<std::string> gateways) {
    auto prepared = prepare(std::move(gateways));
    // An ASSERT would not compile here, since it returns without a value. A failed preview is
    // therefore recorded and replaced by a default one, and the checks that follow in the test
    // still run.
    EXPECT_TRUE(prepared.has_value()) << prepared.error().text;
    return prepared ? std::move(prepared).value() : StakePrepare{};
  }
  // The default tip leaves 101 blocks before the boundary at 1152, well clear of the margin, so a
  // test that is not about the epoch gets no advice to wait. An absent `unlock` means the gateway
  // does not report the delay.
  void serve_chain(OperatorGateway& gateway, int64_t tip = 1050,
                   std::optional<uint64_t> unlock = 1440) {
    gateway.answer_json("/network/params", params_body(tip, 144, 1'000'000, unlock));
  }
};

// The balance is 600000 + 300000 + 100 = 900100: the output at index 20 and the coinbase at 99 are
// left out, the coinbase at 100 counts. The need is the stake plus the fee, 1000000 + 228, which
// leaves 1000228 - 900100 = 100128 missing.
TEST_F(StakePreview, BalanceFeeAndEpoch) {
  OperatorGateway gateway;
  serve_chain(gateway);
  gateway.answer_json("/network/relays", relays_body({}));
  gateway.answer_json("/transparent/utxos",
                      utxos_body({{std::string(64, '1'), 0, script(0, 0), 600'000},
                                  {std::string(64, '2'), 1, script(1, 19), 300'000},
                                  // Beyond index 19 of either chain: not the account's.
                                  {std::string(64, '3'), 0, script(0, 20), 5'000'000},
                                  // Immature coinbase, then a mature one.
                                  {std::string(64, '4'), 0, script(0, 3), 70'000, 99, true},
                                  {std::string(64, '5'), 0, script(0, 3), 100, 100, true}}));
  StakePrepare prepared = prepared_by({gateway.base()});
  EXPECT_EQ(prepared.min_stake_sat, 1'000'000u);
  EXPECT_EQ(prepared.balance_sat, 900'100u);
  EXPECT_EQ(prepared.fee_est_sat, 228u);
  EXPECT_FALSE(prepared.enough);
  EXPECT_EQ(prepared.missing_sat, 100'128u);
  EXPECT_EQ(prepared.payout_address, payout());
  EXPECT_EQ(prepared.unlock_delay, 1440u);
  EXPECT_FALSE(prepared.already_staked);
  EXPECT_EQ(prepared.epoch, (EpochWindow{1051, 144, 1152, 101, 10}));
  EXPECT_FALSE(prepared.wait_for_boundary);
  EXPECT_TRUE(prepared.warnings.empty());
  // One request for all 40 watched scripts.
  ASSERT_EQ(gateway.requests_to("/transparent/utxos").size(), 1u);
  // The last index of both chains must be in the request and the next one must not. That pins the
  // watched range at 0 to 19, which makes 2 * 20 = 40 scripts.
  const std::string asked = gateway.requests_to("/transparent/utxos")[0].body;
  EXPECT_NE(asked.find(script(0, 19)), std::string::npos);
  EXPECT_NE(asked.find(script(1, 19)), std::string::npos);
  EXPECT_EQ(asked.find(script(0, 20)), std::string::npos);

  // Exactly enough.
  gateway.answer_json("/transparent/utxos",
                      utxos_body({{std::string(64, '1'), 0, script(0, 0), 1'000'228}}));
  // The balance now equals 1000000 + 228 to the atom. This counts as enough, so the comparison
  // must admit equality.
  prepared = prepared_by({gateway.base()});
  EXPECT_TRUE(prepared.enough);
  EXPECT_EQ(prepared.missing_sat, 0u);
  // The whole text is compared, so the names and order of the fields are fixed here along with
  // their values.
  EXPECT_EQ(wire_json::to_json(prepared),
            R"({"min_stake_sat":1000000,"balance_sat":1000228,"enough":true,"missing_sat":0,)"
            R"("fee_est_sat":228,"payout_address":")" +
                payout() +
                R"(","unlock_delay":1440,"already_staked":false,"epoch":{"next_height":1051,)"
                R"("epoch_len":144,"boundary_height":1152,"blocks_left":101,"margin":10},)"
                R"("wait_for_boundary":false,"warnings":[]})");
}

// Tip 1000 leaves 1008 - 1001 = 7 blocks, under the margin of 10, so the preview advises waiting.
// Neither that nor the relay already active makes it fail: both are reported in a successful
// result.
TEST_F(StakePreview, ActiveRelayItsStakeLeftOutAndWarnings) {
  OperatorGateway gateway;
  serve_chain(gateway, 1000, std::nullopt);
  const std::string stake_txid(64, 'c');
  gateway.answer_json("/network/relays", relays_body({{.payout_address = payout(),
                                                       .status = "ACTIVE",
                                                       .stake_txid = stake_txid,
                                                       .stake_vout = 1,
                                                       .stake_sat = 1'000'000}}));
  // Both outputs belong to the stake's transaction, but the relay's stake is output 1. Leaving it
  // out goes by txid and output index together, so the 4000 at output 0 stays in the balance.
  gateway.answer_json("/transparent/utxos", utxos_body({{stake_txid, 1, script(0, 0), 1'000'000},
                                                        {stake_txid, 0, script(0, 0), 4000}}));
  StakePrepare prepared = prepared_by({gateway.base()});
  EXPECT_TRUE(prepared.already_staked);
  EXPECT_EQ(prepared.balance_sat, 4000u);
  EXPECT_TRUE(prepared.wait_for_boundary);
  EXPECT_EQ(prepared.epoch.blocks_left, 7);
  // An unreported delay stays absent and adds a warning; no usual value is filled in.
  EXPECT_EQ(prepared.unlock_delay, std::nullopt);
  EXPECT_EQ(prepared.warnings,
            (std::vector<std::string>{"A relay is already ACTIVE with your payout address.",
                                      "Unlock delay not reported by the gateway."}));
}

// The first list puts four gateways that cannot serve a preview before a good one: an unreachable
// address, a 503, parameters without the stake, and parameters without the epoch length. All four
// must be passed over.
TEST_F(StakePreview, FailoverMovesOnOnlyWhereAnotherGatewayMayAnswer) {
  OperatorGateway failing;
  failing.answer("/network/params", {.status = 503, .body = "{}"});
  OperatorGateway no_stake;
  no_stake.answer_json("/network/params", params_body(1050, 144, std::nullopt));
  OperatorGateway no_epoch;
  no_epoch.answer_json("/network/params", params_body(1050, std::nullopt, 1'000'000));
  OperatorGateway good;
  serve_chain(good);
  good.answer_json("/network/relays", relays_body({}));
  good.answer_json("/transparent/utxos", utxos_body({}));

  auto prepared =
      prepare({kNoGatewayHere, failing.base(), no_stake.base(), no_epoch.base(), good.base()});
  ASSERT_TRUE(prepared.has_value()) << prepared.error().text;
  EXPECT_EQ(prepared->balance_sat, 0u);
  // This count is the baseline for the check further down that the good gateway was not asked
  // again.
  EXPECT_EQ(good.requests_to("/transparent/utxos").size(), 1u);

  // The last error when none answers; the stake's reason when that was the last.
  auto refused = prepare({failing.base(), no_stake.base()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::MinStakeUnknown);

  // A refusal another gateway would not change ends the list: a 404 of the payment route.
  OperatorGateway no_utxos;
  // No answer is set for the outputs route, so this gateway gets through parameters and relays and
  // then gives a 404.
  serve_chain(no_utxos);
  no_utxos.answer_json("/network/relays", relays_body({}));
  refused = prepare({no_utxos.base(), good.base()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "gateway/network error: Status(404)");
  // Still the one request from the first preview: the 404 ended the list before the good gateway
  // was reached.
  EXPECT_EQ(good.requests_to("/transparent/utxos").size(), 1u);

  // With no gateway there is no last error to return, so an empty list has its own message,
  // pointing to the settings.
  refused = prepare({});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "gateway is not configured (Settings → gateway URL)");
}

// Calls the single-gateway form directly. Parameters and relays are served, so the label is the
// one thing that can stop the preview before the outputs are asked for.
TEST_F(StakePreview, UnknownNetworkLabel) {
  OperatorGateway gateway;
  serve_chain(gateway);
  gateway.answer_json("/network/relays", relays_body({}));
  registration::PaymentSeed s = seed();
  auto prepared = relay_stake_prepare_with_seed(s.view(), payout(), "moonnet", gateway.base(),
                                                kGatewayTransport);
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error().kind, Kind::BadNetwork);
  // The refusal comes before the watched scripts are sent, so a wrong label discloses none of them
  // to the gateway through this route.
  EXPECT_TRUE(gateway.requests_to("/transparent/utxos").empty());
}

}  // namespace
}  // namespace messenger_app::relay_wizard
