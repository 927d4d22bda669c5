/*
 * Serves scripted HTTP answers to the wizard's tests and builds the JSON bodies for them. Tests
 * fill the route table by path, and the fake server calls route() for each request, which picks
 * the next answer and advances that path's counter. Recorded requests come from the fake server
 * itself, so they include those answered with 404.
 */
#include "operator_gateway.h"

#include <algorithm>

#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_gateway_client/testing/fake_gateway.h"

namespace messenger_app::relay_wizard::testing {

// The server's callback captures `this` and uses the mutex and both maps. relay_ is declared after
// them, so it is built last and destroyed first, and the callback does not outlive what it
// touches.
OperatorGateway::OperatorGateway()
    : relay_([this](const SeenRequest& request) { return route(request); }) {
  // The chain check is answered from the start with the accepted test genesis. A test can replace
  // this answer to play a gateway of another chain.
  answer_json("/server/info",
              messenger_gateway_client::testing::server_info_body(
                  "testnet", swarm_routing::testing::accepted_test_chain().genesis_hex));
}

void OperatorGateway::answer(const std::string& path, FakeAnswer answer) {
  answers(path, {std::move(answer)});
}

void OperatorGateway::answer_json(const std::string& path, std::string body) {
  answer(path, {.body = std::move(body)});
}

// Setting a path replaces its whole sequence and restarts the count, so a test can script a second
// phase midway. Both changes happen under one lock, which keeps a request from seeing the new
// answers with the old count.
void OperatorGateway::answers(const std::string& path, std::vector<FakeAnswer> sequence) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(sequence);
  served_[path] = 0;
}

std::vector<SeenRequest> OperatorGateway::requests_to(const std::string& path) const {
  std::vector<SeenRequest> out;
  for (SeenRequest& seen : relay_.requests())
    if (seen.path == path) out.push_back(std::move(seen));
  return out;
}

size_t OperatorGateway::request_count() const { return relay_.requests().size(); }

std::vector<std::string> OperatorGateway::paths() const {
  std::vector<std::string> out;
  for (const SeenRequest& seen : relay_.requests()) out.push_back(seen.method + " " + seen.path);
  return out;
}

void OperatorGateway::stop_at_request(size_t n, std::function<void()> raise_stop) {
  relay_.stop_at_request(n, std::move(raise_stop));
}

FakeAnswer OperatorGateway::route(const SeenRequest& request) {
  std::lock_guard lock(mutex_);
  auto found = routes_.find(request.path);
  // Routes match by path alone, whatever the method. An empty sequence is treated like an unknown
  // path, which also keeps size() - 1 below from wrapping.
  if (found == routes_.end() || found->second.empty()) return {.status = 404, .body = "{}"};
  size_t& served = served_[request.path];
  // With two answers, requests one to four get indexes 0, 1, 1, 1.
  const size_t at = std::min(served, found->second.size() - 1);
  ++served;
  return found->second[at];
}

// The effective stake is written as a quoted string, the epoch and unlock delay as bare numbers,
// and a missing value as null. A stake of 1000 gives "1000" in quotes, an epoch of 1440 gives 1440
// without them.
std::string params_body(int64_t tip, std::optional<int64_t> epoch, std::optional<uint64_t> stake,
                        std::optional<uint64_t> unlock_delay) {
  auto number = [](auto value) { return value ? std::to_string(*value) : std::string("null"); };
  return R"({"network":"testnet","activation_height":0,"tip_height":)" + std::to_string(tip) +
         R"(,"active":true,"min_fee_find_sat":"0","min_fee_ghost_sat":"0","relay_min_stake_sat":"1000",)"
         R"("relay_min_stake_effective_sat":)" +
         (stake ? "\"" + std::to_string(*stake) + "\"" : std::string("null")) +
         R"(,"relay_min_stake_note":null,"relay_unlock_delay":)" + number(unlock_delay) +
         R"(,"relay_payout_epoch":)" + number(epoch) + "}";
}

// Strings are inserted without JSON escaping, so test values must not contain quotes or
// backslashes. Without a stake_txid the stake is null, and stake_vout and stake_sat are ignored.
std::string relays_body(const std::vector<ListedRelay>& relays) {
  std::string out = R"({"height":100,"relay_reward_active":true,"next_payee":null,"relays":[)";
  for (size_t i = 0; i < relays.size(); ++i) {
    const ListedRelay& r = relays[i];
    out += (i ? "," : "") + std::string(R"({"relay_id":")") + r.relay_id +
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

// The value is a quoted string while vout and confirmations are bare numbers. An empty list still
// yields a valid body with an empty array.
std::string utxos_body(const std::vector<ListedUtxo>& utxos) {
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

}  // namespace messenger_app::relay_wizard::testing
