// What the wizard's tests share: a stand-in gateway on 127.0.0.1 that serves both the chain
// routes (chain check, network parameters, relay list) and the payment routes (unspent outputs, broadcast,
// package submission) at one base, as the wizard expects of a profile's gateway; the answers
// of a route may be a sequence (one per request, the last repeated). It speaks HTTP for real,
// so the wizard runs its real clients. Also a profile with a payment account and the texts of
// the gateway answers. The route table is guarded by its own mutex; answers are written on the
// server's thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::relay_wizard::testing {

using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::SeenRequest;

inline const messenger_relay_client::TransportConfig kGatewayTransport{.timeout_secs = 3};
inline const std::string kNoGatewayHere = "http://127.0.0.1:1";

class OperatorGateway {
 public:
  // A gateway of the test process's accepted chain.
  OperatorGateway() : relay_([this](const SeenRequest& request) { return route(request); }) {
    answer_json("/server/info",
                messenger_gateway_client::testing::server_info_body(
                    "testnet", swarm_routing::testing::accepted_test_chain().genesis_hex));
  }

  void answer(const std::string& path, FakeAnswer answer) { answers(path, {std::move(answer)}); }
  void answer_json(const std::string& path, std::string body) {
    answer(path, {.body = std::move(body)});
  }
  void answers(const std::string& path, std::vector<FakeAnswer> sequence) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(sequence);
    served_[path] = 0;
  }

  std::string base() const { return relay_.base(); }
  std::vector<SeenRequest> requests_to(const std::string& path) const {
    std::vector<SeenRequest> out;
    for (SeenRequest& seen : relay_.requests())
      if (seen.path == path) out.push_back(std::move(seen));
    return out;
  }
  size_t request_count() const { return relay_.requests().size(); }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const SeenRequest& seen : relay_.requests()) out.push_back(seen.method + " " + seen.path);
    return out;
  }
  void stop_at_request(size_t n, std::function<void()> raise_stop) {
    relay_.stop_at_request(n, std::move(raise_stop));
  }

 private:
  FakeAnswer route(const SeenRequest& request) {
    std::lock_guard lock(mutex_);
    auto found = routes_.find(request.path);
    if (found == routes_.end() || found->second.empty()) return {.status = 404, .body = "{}"};
    size_t& served = served_[request.path];
    const size_t at = std::min(served, found->second.size() - 1);
    ++served;
    return found->second[at];
  }

  std::mutex mutex_;
  std::map<std::string, std::vector<FakeAnswer>> routes_;  // guarded by mutex_
  std::map<std::string, size_t> served_;                   // guarded by mutex_
  messenger_relay_client::testing::FakeRelay relay_;
};

// "/network/params" of a gateway at `tip`, with the stake and epoch length when given.
inline std::string params_body(int64_t tip, std::optional<int64_t> epoch,
                               std::optional<uint64_t> stake,
                               std::optional<uint64_t> unlock_delay = 1440) {
  auto number = [](auto value) { return value ? std::to_string(*value) : std::string("null"); };
  return R"({"network":"testnet","activation_height":0,"tip_height":)" + std::to_string(tip) +
         R"(,"active":true,"min_fee_find_sat":"0","min_fee_ghost_sat":"0","relay_min_stake_sat":"1000",)"
         R"("relay_min_stake_effective_sat":)" +
         (stake ? "\"" + std::to_string(*stake) + "\"" : std::string("null")) +
         R"(,"relay_min_stake_note":null,"relay_unlock_delay":)" + number(unlock_delay) +
         R"(,"relay_payout_epoch":)" + number(epoch) + "}";
}

struct ListedRelay {
  std::string payout_address;
  std::string status = "active";
  std::optional<std::string> stake_txid;
  uint32_t stake_vout = 0;
  uint64_t stake_sat = 0;
};

inline std::string relays_body(const std::vector<ListedRelay>& relays) {
  std::string out = R"({"height":100,"relay_reward_active":true,"next_payee":null,"relays":[)";
  for (size_t i = 0; i < relays.size(); ++i) {
    const ListedRelay& r = relays[i];
    out += (i ? "," : "") + std::string(R"({"relay_id":")") + std::string(64, 'a') +
           R"(","status":")" + r.status + R"(","payout_address":")" + r.payout_address +
           R"(","stake":)" +
           (r.stake_txid
                ? R"({"txid":")" + *r.stake_txid + R"(","vout":)" + std::to_string(r.stake_vout) +
                      R"(,"amount_sat":")" + std::to_string(r.stake_sat) + "\"}"
                : std::string("null")) +
           R"(,"register_height":90,"income_epoch_sat":"7","income_epoch_index":3})";
  }
  return out + "]}";
}

struct ListedUtxo {
  std::string txid;
  uint32_t vout = 0;
  std::string script_hex;
  uint64_t value = 0;
  int64_t confirmations = 6;
  bool coinbase = false;
};

inline std::string utxos_body(const std::vector<ListedUtxo>& utxos) {
  std::string out = R"({"network":"testnet","utxos":[)";
  for (size_t i = 0; i < utxos.size(); ++i) {
    const ListedUtxo& u = utxos[i];
    out += (i ? "," : "") + std::string(R"({"txid":")") + u.txid + R"(","vout":)" +
           std::to_string(u.vout) + R"(,"scriptPubKey":")" + u.script_hex + R"(","valueSat":")" +
           std::to_string(u.value) + R"(","confirmations":)" + std::to_string(u.confirmations) +
           R"(,"coinbase":)" + (u.coinbase ? "true" : "false") + "}";
  }
  return out + "]}";
}

// A profile of the open kind whose payment seed derives from a fixed identity seed, with the
// gateway list set to `gateways` (primary, backup).
class OperatorProfile : public ::testing::Test {
 protected:
  OperatorProfile() {
    messenger_app::testing::put_text(db, registration::kAccountKindKey, "open");
    messenger_app::testing::put(db, registration::kIdentitySeedKey,
                                messenger_app::testing::byte_range(32, 1));
  }

  registration::PaymentSeed seed() { return MUST(registration::payment_seed(db)); }
  messenger_onchain_pay::Address address(uint32_t chain, uint32_t index) {
    registration::PaymentSeed s = seed();
    return MUST(messenger_onchain_pay::derive_address(
        s.view(), messenger_onchain_pay::PayNetwork::Testnet, chain, index));
  }
  std::string script(uint32_t chain, uint32_t index) {
    return base::to_hex(address(chain, index).script);
  }
  std::string payout() { return address(0, 0).text; }

  messenger_app::testing::TempDir dir;
  messenger_store::EncryptedDb db = messenger_app::testing::scratch_db(dir);
};

}  // namespace messenger_app::relay_wizard::testing
