/*
 * Registers four POST routes: two look up unspent outputs and history by script, two submit raw
 * transactions. Each handler parses the JSON body, decodes its hex, asks the one NetworkState they
 * share and writes the result as JSON. A body that does not parse, or a script that is not hex,
 * ends in a plain-text 400 before the state is asked.
 */
#include "devnet/pay_gateway.h"

#include <algorithm>

#include "base/encoding.h"
#include "devnet/json_answer.h"
#include "json/codec.h"
#include "messenger_onchain_pay/client/pay_answers.h"
#include "messenger_onchain_pay/client/pay_requests.h"
#include "segwit_tx/transaction.h"

namespace devnet {
namespace {

namespace pay_wire = messenger_onchain_pay::client;
using http::server::Request;
using http::server::Response;

constexpr const char* kPayNetwork = "testnet";

Response refused(std::string why) { return Response::text(400, std::move(why)); }

// The scripts as bytes; nothing when one is not hex.
std::optional<std::vector<base::Bytes>> scripts_of(const std::vector<std::string>& texts) {
  // One bad text drops the whole result, so a query is not answered for part of its scripts. An
  // empty input gives an empty vector, which callers tell apart from nothing.
  std::vector<base::Bytes> out;
  for (const auto& text : texts) {
    auto bytes = base::from_hex(text);
    if (!bytes) return std::nullopt;
    out.push_back(std::move(*bytes));
  }
  return out;
}

// Both submission routes go through here, so text that is not hex fails in the same form as a
// refusal by the state, whose own text is passed on unchanged.
base::Result<Hash32, std::string> submit_hex(NetworkState& state, const std::string& hex) {
  auto raw = base::from_hex(hex);
  if (!raw) return base::fail(std::string("TX decode failed: not hex"));
  return state.submit(*raw);
}

}  // namespace

void add_payment_routes(http::server::Router& router, NetworkState& state) {
  // The handlers hold this bare pointer, so the state must outlive the router.
  NetworkState* s = &state;
  router.route("POST", "/transparent/utxos", http::server::immediate([s](const Request& r) {
                 auto query = wire_json::from_json<pay_wire::UtxosRequest>(r.body);
                 if (!query) return refused("not a query of unspent outputs");
                 auto scripts = scripts_of(query->scripts);
                 if (!scripts) return refused("scriptPubKeys must be hex");
                 auto [coins, tip] = s->unspent(*scripts, query->min_confirmations);
                 pay_wire::UtxosResp answer{.network = kPayNetwork, .utxos = {}};
                 for (const auto& coin : coins) {
                   // Confirmations count the coin's own block: with the tip at 120, a coin at
                   // height 118 has 3 and one at 120 has 1. Height 0 stands for no block yet and
                   // is answered as 0, where the formula would give 121.
                   answer.utxos.push_back(
                       {.txid = segwit_tx::display_hex(coin.txid),
                        .vout = coin.vout,
                        .script_pub_key = base::to_hex(coin.script),
                        .value_sat = coin.value,
                        .confirmations = coin.height == 0 ? 0 : int64_t{tip} - coin.height + 1,
                        .coinbase = coin.coinbase});
                 }
                 return json_answer(200, wire_json::to_json(answer));
               }));
  router.route("POST", "/transparent/history", http::server::immediate([s](const Request& r) {
                 auto query = wire_json::from_json<pay_wire::HistoryRequest>(r.body);
                 if (!query) return refused("not a history query");
                 auto scripts = scripts_of(query->scripts);
                 if (!scripts) return refused("scriptPubKeys must be hex");
                 const auto activity = s->activity(*scripts);
                 // A limit of 0 becomes 1 and one of 1000 becomes 200.
                 const uint32_t limit = std::clamp<uint32_t>(query->limit, 1, 200);
                 pay_wire::HistoryResp answer{.network = kPayNetwork, .transactions = {}};
                 // With 50 entries, offset 40 and limit 20 give entries 40 to 49; an offset at or
                 // past the end gives an empty list with status 200.
                 for (size_t i = query->offset;
                      i < activity.size() && answer.transactions.size() < limit; ++i) {
                   const auto& a = activity[i];
                   // The sign of the value alone decides the direction, and 0 counts as "in". An
                   // entry at height 0 carries an empty block hash.
                   pay_wire::RawHistoryItem item{
                       .txid = segwit_tx::display_hex(a.txid),
                       .height = a.height,
                       .block_hash = a.height ? segwit_tx::display_hex(a.block_id) : "",
                       .direction_hint = a.value >= 0 ? "in" : "out",
                       .value_sat = a.value,
                       .script_pub_keys = {}};
                   for (const auto& script : a.scripts)
                     item.script_pub_keys.push_back(base::to_hex(script));
                   answer.transactions.push_back(std::move(item));
                 }
                 return json_answer(200, wire_json::to_json(answer));
               }));
  router.route("POST", "/tx/send", http::server::immediate([s](const Request& r) {
                 auto query = wire_json::from_json<pay_wire::BroadcastRequest>(r.body);
                 if (!query) return refused("not a broadcast: {\"raw_tx\": hex}");
                 auto taken = submit_hex(*s, query->raw_tx);
                 if (!taken) return refused(taken.error());
                 return json_answer(200, "{\"network\":\"" + std::string(kPayNetwork) +
                                             "\",\"txid\":\"" + segwit_tx::display_hex(*taken) +
                                             "\"}");
               }));
  router.route(
      "POST", "/tx/sendpackage", http::server::immediate([s](const Request& r) {
        auto package = wire_json::from_json<std::vector<std::string>>(r.body);
        if (!package || package->empty())
          return refused("not a package: a list of raw transactions");
        // Parent first, as the package is ordered: a child spends its parent's waiting outputs.
        std::string results;
        for (const auto& hex : *package) {
          auto taken = submit_hex(*s, hex);
          if (!taken) {
            // The first refusal ends the loop: transactions before it were already submitted and
            // stay listed in tx-results, those after it are not tried. The error goes through the
            // codec because free text may need JSON escaping, unlike the hex ids.
            return json_answer(
                422, "{\"network\":\"" + std::string(kPayNetwork) +
                         "\",\"package_msg\":\"transaction failed\",\"tx-results\":{" + results +
                         "},\"error\":" + wire_json::to_json(taken.error()) + "}");
          }
          const std::string txid = segwit_tx::display_hex(*taken);
          results += (results.empty() ? "\"" : ",\"") + txid + "\":{\"txid\":\"" + txid + "\"}";
        }
        return json_answer(200, "{\"network\":\"" + std::string(kPayNetwork) +
                                    "\",\"package_msg\":\"success\",\"tx-results\":{" + results +
                                    "}}");
      }));
}

}  // namespace devnet
