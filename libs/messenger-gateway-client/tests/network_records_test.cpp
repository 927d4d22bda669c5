/*
 * Checks that JSON answers about network parameters, relays, relay epochs and payouts turn into
 * exact records, or into a definite error. Most tests register canned bodies on a fake gateway by
 * path and fetch them with a client made from it, so path building, parsing and error mapping are
 * exercised together. Others call the JSON readers directly to see the defaults of fields left
 * out. The rest cover the registration stake, which is either the effective value or an explaining
 * error, and a relay list that must survive being written and read back.
 */
#include "messenger_gateway_client/network_records.h"

#include <gtest/gtest.h>

#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/testing/fake_gateway.h"

namespace messenger_gateway_client {
namespace {

using Kind = GatewayError::Kind;
using testing::FakeGateway;

// The required fields, to which each case adds its own.
std::string params(std::string_view extra, bool with_active = true) {
  // The two fees are spelled differently on purpose, one as a string and one as a number, so each
  // body covers both forms of an amount.
  std::string body = R"({"activation_height":-5,"tip_height":1000,)";
  // Leaving this out yields a body that lacks just one required field.
  if (with_active) body += R"("active":true,)";
  body += R"("min_fee_find_sat":"100000000","min_fee_ghost_sat":100000000)";
  // The extra text is spliced in raw, so a case may repeat a field already present. The comma goes
  // in only when something follows, because a trailing one would make the JSON itself invalid.
  if (!extra.empty()) body += "," + std::string(extra);
  return body + "}";
}

// Runs bodies through the client and compares either the error or the values read. A label may
// come under one of two names, and giving both is malformed even when they agree. A label for a
// different chain is a separate error, ChainMismatch, while bad amounts, a repeated field, a null
// list or a pct of 256, one more than eight bits hold, are all Malformed.
TEST(NetworkParams, ReadThroughTheGateway) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<GatewayError> error;
    // The default lets the rows that expect an error, or no label, leave this out.
    std::optional<std::string> network = std::nullopt;
  } cases[] = {
      {"no label", params(""), {}},
      {"network label", params(R"("network":"test")"), {}, "test"},
      {"chain_id label", params(R"("chain_id":"testnet")"), {}, "testnet"},
      {"chain_id refused", params(R"("chain_id":"mainnet")"), Kind::ChainMismatch},
      {"network refused", params(R"("network":"regtest")"), Kind::ChainMismatch},
      {"both names", params(R"("network":"test","chain_id":"test")"), Kind::Malformed},
      {"duplicate field", params(R"("tip_height":1)"), Kind::Malformed},
      {"active missing", params("", false), Kind::Malformed},
      {"amount with a leading zero", params(R"("relay_min_stake_sat":"0100")"), Kind::Malformed},
      {"amount with an exponent", params(R"("relay_min_stake_sat":"1e3")"), Kind::Malformed},
      {"amount fractional", params(R"("relay_min_stake_sat":1.5)"), Kind::Malformed},
      {"amount negative", params(R"("relay_min_stake_sat":-1)"), Kind::Malformed},
      {"pct 256", params(R"("splits":[{"addr_hash":"a","pct":256}])"), Kind::Malformed},
      {"splits null", params(R"("splits":null)"), Kind::Malformed},
      {"negative unlock delay", params(R"("relay_unlock_delay":-1)"), Kind::Malformed},
      {"an array", "[]", Kind::Malformed},
  };
  for (const auto& c : cases) {
    // A new gateway for each case keeps an earlier answer from being served to a later one.
    FakeGateway gateway;
    gateway.answer_json("/network/params", c.body);
    auto result = gateway.client().network_params();
    // Stops the test on a mismatch, because the lines below take the error or the value without
    // asking again.
    ASSERT_EQ(result.has_value(), !c.error) << c.name;
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error) << c.name;
      continue;
    }
    EXPECT_EQ(result->network, c.network) << c.name;
    EXPECT_EQ(result->activation_height, -5) << c.name;
    // This one was sent as a string and the next as a number; both must give the same integer.
    EXPECT_EQ(result->min_fee_find_sat, 100000000u) << c.name;
    EXPECT_EQ(result->min_fee_ghost_sat, 100000000u) << c.name;
  }
  // The body is the one accepted in the first case, so only the status can cause the error, which
  // must carry the 404.
  FakeGateway gateway;
  gateway.answer("/network/params", {.status = 404, .body = params("")});
  EXPECT_EQ(gateway.client().network_params().error(), GatewayError::status(404));
}

// Parses without a gateway. Absent optional amounts stay nullopt rather than 0, so a caller can
// tell "not named" from "zero".
TEST(NetworkParams, DefaultsAndOptionalFields) {
  NetworkParams bare = MUST(network_params_from_json(base::as_bytes(params(""))));
  EXPECT_TRUE(bare.splits.empty());
  EXPECT_EQ(bare.relay_min_stake_sat, std::nullopt);
  EXPECT_TRUE(bare.tavid_demand_bp.empty());
  EXPECT_EQ(bare.tavid_price_epoch, 0);
  EXPECT_FALSE(bare.commit_reveal_active);

  // The effective stake is null here and reads as absent, unlike a null splits list, which is
  // refused above. Epochs and demand entries may be negative, whereas the unlock delay may not.
  NetworkParams full = MUST(network_params_from_json(base::as_bytes(params(
      R"("splits":[{"addr_hash":"ab","pct":40}],"relay_min_stake_sat":1000,)"
      R"("relay_min_stake_effective_sat":null,"relay_min_stake_floor_sat":"5",)"
      R"("relay_min_stake_note":"n","relay_unlock_delay":720,"relay_payout_epoch":-3,)"
      R"("tavid_demand_bp":[10000,-1],"tavid_price_epoch":-2,"commit_reveal_active":true)"))));
  EXPECT_EQ(full.splits, (std::vector<NetworkParamSplit>{{"ab", 40}}));
  EXPECT_EQ(full.relay_min_stake_sat, 1000u);
  EXPECT_EQ(full.relay_min_stake_effective_sat, std::nullopt);
  EXPECT_EQ(full.relay_min_stake_floor_sat, 5u);
  EXPECT_EQ(full.relay_unlock_delay, 720u);
  EXPECT_EQ(full.relay_payout_epoch, -3);
  EXPECT_EQ(full.tavid_demand_bp, (std::vector<int64_t>{10000, -1}));
  EXPECT_EQ(full.tavid_price_epoch, -2);
  EXPECT_TRUE(full.commit_reveal_active);
}

// The stake comes from the effective value alone. Floor and minimum only feed the error text: with
// floor 5 and minimum 7 the text shows 5, and without a floor it shows 7. An effective stake of 0
// is still a value, not an error.
TEST(NetworkParams, RegistrationStakeNeverTakesAFloor) {
  // The constant start of the message; a floor for display and then the gateway's note are
  // appended when present, each after a semicolon.
  const std::string fixed =
      "залог регистрации реле неизвестен: шлюз не назвал relay_min_stake_effective_sat (S(E) на "
      "tip+1; шлюз старше G5 или узел старше Slice F); relay_min_stake_sat — пол, вместо залога "
      "не подставляется";
  struct Case {
    std::optional<uint64_t> effective, floor, min;
    std::optional<std::string> note;
    std::optional<uint64_t> stake;
    std::string text;
  } cases[] = {
      {0, {}, {}, {}, 0, ""},
      {9, 5, 7, "n", 9, ""},
      {{}, 5, 7, {}, {}, fixed + "; пол для показа: 5 атомов"},
      {{}, {}, 7, {}, {}, fixed + "; пол для показа: 7 атомов"},
      {{}, {}, {}, {}, {}, fixed},
      {{}, {}, {}, "старый шлюз", {}, fixed + "; пометка шлюза: старый шлюз"},
      {{}, 5, {}, "x", {}, fixed + "; пол для показа: 5 атомов; пометка шлюза: x"},
  };
  for (const auto& c : cases) {
    NetworkParams p;
    p.relay_min_stake_effective_sat = c.effective;
    p.relay_min_stake_floor_sat = c.floor;
    p.relay_min_stake_sat = c.min;
    p.relay_min_stake_note = c.note;
    auto stake = p.relay_registration_stake_sat();
    // Presence is compared first, since the branches below read either the value or the error.
    ASSERT_EQ(stake.has_value(), c.stake.has_value()) << c.text;
    if (c.stake) {
      EXPECT_EQ(*stake, *c.stake);
    } else {
      EXPECT_EQ(display(stake.error()), c.text);
    }
  }
}

// An entry needs its id and status, and a stake object needs its txid. A null stake means none,
// but a null income amount is refused.
TEST(RelayList, EntriesDefaultsAndRefusals) {
  struct Case {
    const char* name;
    const char* body;
    bool read;
  } cases[] = {
      {"empty object", "{}", true},
      {"bare entry", R"({"relays":[{"relay_id":"r1","status":"active"}]})", true},
      {"null stake", R"({"relays":[{"relay_id":"r1","status":"active","stake":null}]})", true},
      {"status missing", R"({"relays":[{"relay_id":"r1"}]})", false},
      {"relay id missing", R"({"relays":[{"status":"active"}]})", false},
      {"null income", R"({"relays":[{"relay_id":"r","status":"s","income_epoch_sat":null}]})",
       false},
      {"stake without txid", R"({"relays":[{"relay_id":"r","status":"s","stake":{}}]})", false},
      {"a string", R"("relays")", false},
  };
  for (const auto& c : cases) {
    FakeGateway gateway;
    gateway.answer_json("/network/relays", c.body);
    auto list = gateway.client().network_relays();
    ASSERT_EQ(list.has_value(), c.read) << c.name;
    if (!c.read) {
      EXPECT_EQ(list.error(), GatewayError(Kind::Malformed)) << c.name;
    }
  }
  RelayList empty = MUST(wire_json::from_json<RelayList>(std::string_view("{}")));
  EXPECT_EQ(empty, RelayList{});
  RelayList bare = MUST(wire_json::from_json<RelayList>(
      std::string_view(R"({"relays":[{"relay_id":"r1","status":"active"}]})")));
  ASSERT_EQ(bare.relays.size(), 1u);
  // Fields not named here take their defaults, so the comparison also covers everything the JSON
  // left out.
  EXPECT_EQ(bare.relays[0], (RelayEntry{.relay_id = "r1", .status = "active"}));
}

TEST(RelayList, WrittenFormReadsBack) {
  // The vout is 2^32-1 and the amount 2^64-1, the largest values of their widths; passing the
  // amount through a double would lose its last digits.
  RelayList list{.height = 812,
                 .relay_reward_active = true,
                 .next_payee = std::nullopt,
                 .relays = {RelayEntry{.relay_id = "r1",
                                       .status = "active",
                                       .payout_address = "tav1q",
                                       .stake = RelayStake{.txid = "ab",
                                                           .vout = 4294967295u,
                                                           .amount = "1.5",
                                                           .amount_sat = 18446744073709551615u},
                                       .register_height = 7,
                                       .income_epoch = "e9",
                                       .income_epoch_sat = 250},
                            RelayEntry{.relay_id = "r2", .status = "left"}}};
  std::string written = wire_json::to_json(list);
  // Pins the field order and shows that nothing is omitted: absent values are written as null,
  // empty strings as "" and unset numbers as 0.
  EXPECT_EQ(written,
            R"({"height":812,"relay_reward_active":true,"next_payee":null,"relays":[)"
            R"({"relay_id":"r1","status":"active","payout_address":"tav1q","payout_key_hash":"",)"
            R"("owner_key_hash":"","stake":{"txid":"ab","vout":4294967295,"amount":"1.5",)"
            R"("amount_sat":18446744073709551615},"register_height":7,"deregister_height":0,)"
            R"("unlock_height":0,"last_paid_height":0,"income_epoch":"e9","income_epoch_sat":250,)"
            R"("income_epoch_index":0},)"
            R"({"relay_id":"r2","status":"left","payout_address":"","payout_key_hash":"",)"
            R"("owner_key_hash":"","stake":null,"register_height":0,"deregister_height":0,)"
            R"("unlock_height":0,"last_paid_height":0,"income_epoch":"","income_epoch_sat":0,)"
            R"("income_epoch_index":0}]})");
  EXPECT_EQ(MUST(wire_json::from_json<RelayList>(std::string_view(written))), list);
  EXPECT_EQ(wire_json::to_json(PayoutItem{.height = 3, .amount_sat = 40, .epoch_index = 2}),
            R"({"height":3,"amount_sat":40,"epoch_index":2})");
}

TEST(RelayEpochsAndPayouts, PathsAndAnswers) {
  FakeGateway gateway;
  // The query is part of the registered key, so the answer is found only if the client builds
  // exactly this path. The empty second element must read as a default epoch.
  gateway.answer_json("/network/relay-epochs?limit=7",
                      R"([{"epoch_index":3,"total_paid_sat":"900","per_relay":)"
                      R"([{"payout_address":"a","amount_sat":900}]},{}])");
  // The space in the address must arrive as %20, while the answer carries it plain.
  gateway.answer_json("/network/relay-payouts?address=tav1%20q&limit=5&offset=10",
                      R"({"address":"tav1 q","total_paid_sat":40,"payouts":[{"height":3}]})");
  GatewayClient client = gateway.client();
  auto epochs = MUST(client.relay_epochs(7));
  ASSERT_EQ(epochs.size(), 2u);
  EXPECT_EQ(epochs[0].total_paid_sat, 900u);
  EXPECT_EQ(epochs[0].per_relay, (std::vector<EpochPerRelay>{{"a", 900}}));
  EXPECT_EQ(epochs[1], RelayEpoch{});
  auto payouts = MUST(client.relay_payouts("tav1 q", 5, 10));
  EXPECT_EQ(payouts.total_paid_sat, 40u);
  EXPECT_EQ(payouts.payouts, (std::vector<PayoutItem>{{.height = 3}}));

  // Empty and blank addresses must be refused before anything is sent, which the unchanged request
  // count proves.
  size_t sent = gateway.requests().size();
  EXPECT_EQ(client.relay_payouts("   ", 5, 0).error(), GatewayError(Kind::Malformed));
  EXPECT_EQ(client.relay_payouts("", 5, 0).error(), GatewayError(Kind::Malformed));
  EXPECT_EQ(gateway.requests().size(), sent);

  // An object where a list is expected is malformed. The client made earlier still sees this newly
  // added answer.
  gateway.answer_json("/network/relay-epochs?limit=1", "{}");
  EXPECT_EQ(client.relay_epochs(1).error(), GatewayError(Kind::Malformed));
  // Nothing is registered for limit=2 or for the next two paths, and the fake gateway answers
  // those with 404.
  EXPECT_EQ(client.relay_epochs(2).error(), GatewayError::status(404));
  EXPECT_EQ(client.relay_payouts("x", 1, 0).error(), GatewayError::status(404));
  EXPECT_EQ(client.network_relays().error(), GatewayError::status(404));
}

}  // namespace
}  // namespace messenger_gateway_client
