// The wallet commands' fixtures: the state root's profile of kind "open" with a recording worker,
// the chain and payment gateway of the test process's accepted chain and the payment gateway's
// answers the wallet tests serve, and for the payment tests a gateway holding two coins of the
// account. Shared by the tests of the wallet's reads, its payments and the coins that open
// payments hold back; single-threaded test use.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "bindings_fixture.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/testing/payment_journals.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/json_value.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_onchain_pay/payment_keys.h"

namespace app_lib::commands::testing {

inline constexpr std::string_view kNoGateway = "не настроен шлюз (вкладка Настройки)";

inline std::pair<bool, std::string> wallet_refusal(std::string_view text) {
  return {false, std::string(text)};
}

// A chain and payment gateway of the test process's accepted chain: the table's answers, and
// for "/tx/send" an observer called on the server's thread before the answer goes out.
class WalletGateway : public messenger_gateway_client::testing::FakeGateway {
 public:
  WalletGateway() {
    answer_json(
        "/server/info",
        messenger_gateway_client::testing::server_info_body(
            "testnet", messenger_app::swarm_routing::testing::accepted_test_chain().genesis_hex));
  }
  size_t asked(std::string_view path) const {
    size_t n = 0;
    for (const auto& p : paths()) n += p == path;
    return n;
  }
  std::vector<messenger_relay_client::testing::SeenRequest> requests_to(
      std::string_view path) const {
    std::vector<messenger_relay_client::testing::SeenRequest> seen;
    for (auto& request : requests())
      if (request.path == path) seen.push_back(request);
    return seen;
  }
};

// The answer of the payment gateway's unspent-output route for these outputs.
inline std::string utxos_body(const std::vector<std::pair<std::string, uint64_t>>& outputs) {
  messenger_app::testing::JsonValue rows = messenger_app::testing::JsonValue::array();
  char id = 'a';
  for (const auto& [script, value] : outputs) {
    rows.push_back(messenger_app::testing::JsonValue::object({{"txid", std::string(64, id++)},
                                                              {"vout", 0},
                                                              {"scriptPubKey", script},
                                                              {"valueSat", std::to_string(value)},
                                                              {"confirmations", 6}}));
  }
  return messenger_app::testing::JsonValue::object({{"network", "testnet"}, {"utxos", rows}})
      .dump();
}

class WalletBindings : public BindingsFixture {
 protected:
  // The state root's profile of kind "open", left open, with a recording worker.
  void open_profile(messenger_app::face::Password password = std::nullopt) {
    auto made = make_profile(root(), "open", app_lib::testing::seed_of(1), std::move(password));
    auto backend = state->lock();
    backend->db.emplace(std::move(made.db));
    backend->worker = start_worker(*backend, root(), messenger_app::testing::test_key(7),
                                   messenger_app::testing::test_key(8));
  }
  messenger_app::face::Profile& db() { return *state->lock()->db; }
  void save_gateways(std::string primary, std::string backup = {}) {
    ASSERT_TRUE(
        registration().save_gateway(db(), {.url = primary, .backup_url = backup}).has_value());
  }
  messenger_onchain_pay::Address address(uint32_t chain, uint32_t index) {
    auto seed = MUST(wallet().payment_seed(db()));
    return MUST(messenger_onchain_pay::derive_address(
        seed.view(), messenger_onchain_pay::PayNetwork::Testnet, chain, index));
  }
  std::string script(uint32_t chain, uint32_t index) {
    return base::to_hex(address(chain, index).script);
  }
  std::string receive_address() { return address(0, 0).text; }
  // The profile's meta file with its "network" replaced, or removed when nothing is given.
  void set_meta_network(std::optional<std::string> network) {
    auto path = root() / "profile.meta.json";
    auto meta = messenger_app::testing::JsonValue::parse(app_lib::testing::file_text(path));
    if (network)
      meta.set("network", *network);
    else
      meta.erase("network");
    app_lib::testing::write_text(path, meta.dump());
  }
  std::vector<messenger_app::wallet::SendRecord> journal() {
    return MUST(messenger_app::face::testing::journalled_payments(db()));
  }
};

// The journal record of the transaction a gateway was sent last; stops the test without one.
inline messenger_app::wallet::SendRecord record_of_last_broadcast(
    const std::vector<messenger_app::wallet::SendRecord>& journal, const WalletGateway& gateway) {
  auto sent = gateway.requests_to("/tx/send");
  if (sent.empty()) ADD_FAILURE() << "nothing was broadcast";
  const messenger_app::testing::JsonValue body =
      sent.empty() ? messenger_app::testing::JsonValue::object()
                   : messenger_app::testing::JsonValue::parse(sent.back().body);
  const std::string raw = body.contains("raw_tx") ? body["raw_tx"].text() : "";
  for (const auto& record : journal)
    if (record.raw_tx == raw) return record;
  ADD_FAILURE() << "the broadcast transaction is not in the journal";
  return {};
}

class WalletSendBindings : public WalletBindings {
 protected:
  // A gateway holding two coins of the account, whose "/tx/send" notes what the profile's
  // journal held at the moment the transaction arrived.
  void serve_coins() {
    gateway.answer_json("/transparent/utxos",
                        utxos_body({{script(0, 0), 500'000}, {script(0, 1), 20'000}}));
    save_gateways(gateway.base());
  }
  std::string send_args(uint64_t amount, uint64_t fee, std::string password_json) {
    return R"({"recipient":")" + recipient + R"(","amountSat":)" + std::to_string(amount) +
           R"(,"feeSat":)" + std::to_string(fee) + R"(,"password":)" + password_json + "}";
  }

  WalletGateway gateway;
  std::string recipient = [] {
    std::array<uint8_t, 20> hash;
    hash.fill(0x5a);
    return MUST(messenger_onchain_pay::address_from_key_hash(
        hash, messenger_onchain_pay::PayNetwork::Testnet));
  }();
};

}  // namespace app_lib::commands::testing
