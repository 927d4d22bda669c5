// The TavID claim commands' fixture: a profile whose gateway serves the checked price ladder and
// the payment routes (one funded output, a node that takes every transaction, the history page),
// and the commit and its ticket as the commit and reveal tests read them. Single-threaded test
// use.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_lib/registration/tavid_claim_commands.h"
#include "base/encoding.h"
#include "bindings_fixture.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/testing/payment_journals.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/json_value.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/tavid_ladder_answer.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_onchain_pay/tavid_name/tavid_records.h"
#include "messenger_store/kv.h"
#include "segwit_tx/transaction.h"

namespace app_lib::commands::testing {

inline std::pair<bool, std::string> tavid_refusal(std::string_view text) {
  return {false, std::string(text)};
}

inline std::unique_ptr<messenger_gateway_client::testing::FakeGateway> ladder_gateway() {
  auto gateway = std::make_unique<messenger_gateway_client::testing::FakeGateway>();
  gateway->answer_json(
      "/server/info",
      messenger_gateway_client::testing::server_info_body(
          "testnet", messenger_app::swarm_routing::testing::accepted_test_chain().genesis_hex));
  gateway->answer_json("/tavid/ladder", messenger_gateway_client::testing::Ladder().json());
  return gateway;
}

// What a node answers to a broadcast: the id of the transaction it was sent.
inline messenger_gateway_client::testing::FakeAnswer txid_of_sent(
    const messenger_gateway_client::testing::SeenRequest& request) {
  auto body = messenger_app::testing::JsonValue::parse_or_discard(request.body);
  if (!body.is_object() || !body["raw_tx"].is_string()) return {.status = 400};
  auto raw = base::from_hex(body["raw_tx"].text());
  if (!raw) return {.status = 400};
  auto tx = segwit_tx::parse_transaction(*raw);
  if (!tx) return {.status = 400, .body = "bad-txns"};
  auto id = segwit_tx::txid(*tx);
  std::reverse(id.begin(), id.end());
  return {.body = R"({"network":"testnet","txid":")" + base::to_hex(id) + "\"}"};
}

class TavidClaims : public BindingsFixture {
 protected:
  void open_profile(std::string primary, std::string backup = "") {
    unlock("open");
    MUST(registration().save_gateway(db(),
                                     {.url = std::move(primary), .backup_url = std::move(backup)}));
  }
  messenger_app::face::Profile& db() { return *state->lock()->db; }

  // The profile's gateway also serves its payment routes: one funded output of the receive
  // address, a node that takes every transaction, and an empty history.
  void fund() {
    open_profile(gateway->base());
    auto seed = MUST(wallet().payment_seed(db()));
    auto receive = MUST(messenger_onchain_pay::derive_address(
        seed.view(), messenger_onchain_pay::PayNetwork::Testnet, 0, 0));
    receive_script = base::to_hex(receive.script);
    gateway->answer_json("/transparent/utxos",
                         R"({"network":"testnet","utxos":[{"txid":")" + std::string(64, 'c') +
                             R"(","vout":0,"scriptPubKey":")" + receive_script +
                             R"(","valueSat":500000,"confirmations":9}]})");
    gateway->answer_with("/tx/send", txid_of_sent);
    history({});
  }

  // The payment history page: each row a transaction id and its height (0: in the mempool).
  void history(const std::vector<std::pair<std::string, int64_t>>& rows,
               const std::string& extra = "") {
    std::string joined;
    for (const auto& [txid, height] : rows) {
      if (!joined.empty()) joined += ",";
      joined += R"({"txid":")" + txid + R"(","height":)" + std::to_string(height) +
                (height > 0 ? R"(,"blockHash":")" + std::string(64, 'b') + "\"" : "") +
                R"(,"scriptPubKeys":[")" + receive_script + R"("]})";
    }
    if (!extra.empty()) joined += (joined.empty() ? "" : ",") + extra;
    gateway->answer_json("/transparent/history",
                         R"({"network":"testnet","transactions":[)" + joined + "]}");
  }

  messenger_app::testing::JsonValue commit(std::string_view name) {
    auto answer = run("tavid_commit_name", R"({"name":")" + std::string(name) + "\"}");
    EXPECT_TRUE(answer.first) << answer.second;
    return messenger_app::testing::JsonValue::parse_or_discard(answer.second);
  }

  std::optional<std::string> ticket(const std::string& commitment) {
    auto blob = messenger_store::get_blob(store_of(db()),
                                          messenger_app::wallet::tavid_ticket_key(commitment));
    if (!blob) return std::nullopt;
    return std::string(base::as_text(*blob));
  }

  // The commitment of `name` under receive address #0 and the nonce of these hex digits, as the
  // chain checks it.
  std::string commitment_of(std::string_view name, const std::string& nonce_hex) {
    namespace tavid_name = messenger_onchain_pay::tavid_name;
    auto seed = MUST(wallet().payment_seed(db()));
    const auto owner = MUST(
        tavid_name::owner_key_hash(seed.view(), messenger_onchain_pay::PayNetwork::Testnet, 0));
    return base::to_hex(tavid_name::compute_name_commitment(
        name, owner, MUST(base::from_hex_fixed<32>(nonce_hex))));
  }

  std::string reveal_args(const std::string& commitment, uint64_t confirmed = 1000) {
    return R"({"commitmentHex":")" + commitment + R"(","confirmedPriceAtoms":)" +
           std::to_string(confirmed) + "}";
  }

  size_t broadcasts() const {
    auto paths = gateway->paths();
    return size_t(std::count(paths.begin(), paths.end(), "/tx/send"));
  }
  // The raw transactions the gateway was sent, oldest first.
  std::vector<std::string> sent_raws() const {
    std::vector<std::string> raws;
    for (const auto& request : gateway->requests())
      if (request.path == "/tx/send")
        raws.push_back(messenger_app::testing::JsonValue::parse(request.body)["raw_tx"].text());
    return raws;
  }
  std::vector<messenger_app::wallet::TavidTicketRecord> tickets_of(std::string_view name) {
    std::vector<messenger_app::wallet::TavidTicketRecord> found;
    for (auto& kept : MUST(messenger_app::face::testing::kept_tavid_tickets(db())))
      if (kept.name == name) found.push_back(std::move(kept));
    return found;
  }

  std::unique_ptr<messenger_gateway_client::testing::FakeGateway> gateway = ladder_gateway();
  std::string receive_script;
};

}  // namespace app_lib::commands::testing
