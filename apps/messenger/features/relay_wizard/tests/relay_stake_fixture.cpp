/*
 * Builds the canned gateway answers and coins that the relay stake tests run on, and reads back
 * what was posted. A test serves a gateway, submits through stake or dereg, then takes the raw
 * hexes from the recorded requests. The profile's db is shared by the whole test, so a submission
 * journalled by one call is seen by the next.
 */
#include "relay_stake_fixture.h"

#include <gtest/gtest.h>

#include "base/testing/text_patterns.h"
#include "messenger_app/relay_wizard/relay_binding.h"
#include "messenger_app/relay_wizard/relay_stake.h"

namespace messenger_app::relay_wizard::testing {

// One repeated hex digit reads the same in either byte order, so internal_order leaves such a txid
// unchanged.
std::string txid_of(char c) { return std::string(64, c); }

std::string internal_order(const std::string& txid) {
  std::string out;
  // Takes byte pairs from the end: "a1b2c3" gives "c3b2a1". The bound of 2 keeps the unsigned
  // index from wrapping below zero.
  for (size_t i = txid.size(); i >= 2; i -= 2) out += txid.substr(i - 2, 2);
  return out;
}

std::string package_answer(std::string_view message, const std::vector<std::string>& txids,
                           std::optional<std::string> error) {
  std::string results;
  for (size_t i = 0; i < txids.size(); ++i) {
    results += (i ? ",\"w" : "\"w") + std::to_string(i) + "\":{";
    // The error goes to the first transaction only, and is dropped when txids is empty.
    if (i == 0 && error) results += R"("error":")" + *error + "\",";
    results += R"("txid":")" + txids[i] + "\"}";
  }
  return R"({"network":"testnet","package_msg":")" + std::string(message) + R"(","tx-results":{)" +
         results + "}}";
}

std::vector<std::string> posted_hexes(const std::string& body) {
  EXPECT_TRUE(base::testing::matches(body, R"re(\[("[0-9a-f]+"(,"[0-9a-f]+")*)?\])re")) << body;
  return base::testing::all_matches(body, R"re("([0-9a-f]+)")re", 1);
}

RelayStake::RelayStake() { MUST(bind_relay_code(db, kBindingCode)); }

void RelayStake::serve(OperatorGateway& gateway, std::vector<ListedRelay> relays,
                       std::vector<ListedUtxo> utxos) {
  // Height 1050 is 102 blocks short of the next multiple of 144, 1152, so the epoch boundary check
  // lets a stake through.
  gateway.answer_json("/network/params", params_body(1050, 144, kStake));
  gateway.answer_json("/network/relays", relays_body(relays));
  gateway.answer_json("/transparent/utxos", utxos_body(utxos));
}

std::vector<ListedUtxo> RelayStake::funds(uint64_t value) {
  return {{txid_of('1'), 0, script(0, 0), value}};
}

base::Result<std::pair<std::string, std::string>, RelayWizardError> RelayStake::stake(
    std::vector<std::string> gateways, std::stop_token stop) {
  return stake_and_broadcast_failover(gateways, "testnet", db, kGatewayTransport, stop);
}

base::Result<std::pair<std::string, std::string>, RelayWizardError> RelayStake::dereg(
    std::vector<std::string> gateways) {
  return dereg_and_broadcast_failover(gateways, "testnet", db, kGatewayTransport);
}

std::vector<std::string> RelayStake::posted_package(const OperatorGateway& gateway) {
  auto posts = gateway.requests_to("/tx/sendpackage");
  EXPECT_EQ(posts.size(), 1u);
  if (posts.empty()) return {};
  return posted_hexes(posts[0].body);
}

std::vector<std::string> RelayStake::broadcast_raws(const OperatorGateway& gateway) {
  std::vector<std::string> out;
  for (const auto& sent : gateway.requests_to("/tx/send")) {
    const auto raw = base::testing::match_groups(sent.body, R"re(\{"raw_tx":"([0-9a-f]+)"\})re");
    EXPECT_FALSE(raw.empty()) << sent.body;
    // A body that does not match still adds an entry, so indexes stay in step with the send
    // attempts.
    out.push_back(raw.empty() ? "" : raw[1]);
  }
  return out;
}

}  // namespace messenger_app::relay_wizard::testing
