// The wallet commands' fixture: the state root's profile of kind "open" with a recording worker,
// the chain and payment gateway of the test process's accepted chain, and the payment gateway's
// answers the wallet tests serve. Shared by the tests of the wallet's reads and of its payments;
// single-threaded test use.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings_fixture.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/json_value.h"
#include "messenger_app/wallet/send_journal.h"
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
  void open_profile(messenger_app::vaultflow::Password password = std::nullopt) {
    auto made = make_profile(root(), "open", app_lib::testing::seed_of(1), std::move(password));
    auto backend = state->lock();
    backend->db.emplace(std::move(made.db));
    backend->worker = start_worker(*backend, root(), messenger_app::testing::test_key(7),
                                   messenger_app::testing::test_key(8));
  }
  messenger_store::EncryptedDb& db() { return *state->lock()->db; }
  void save_gateways(std::string primary, std::string backup = {}) {
    ASSERT_TRUE(
        messenger_app::registration::save_gateway(db(), {.url = primary, .backup_url = backup})
            .has_value());
  }
  messenger_onchain_pay::Address address(uint32_t chain, uint32_t index) {
    auto seed = MUST(messenger_app::registration::payment_seed(db()));
    return MUST(messenger_onchain_pay::derive_address(
        seed.view(), messenger_onchain_pay::PayNetwork::Testnet, chain, index));
  }
  std::string script(uint32_t chain, uint32_t index) {
    return messenger_app::registration::hex(address(chain, index).script);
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
    return MUST(messenger_app::wallet::journalled_sends(db()));
  }
};

}  // namespace app_lib::commands::testing
