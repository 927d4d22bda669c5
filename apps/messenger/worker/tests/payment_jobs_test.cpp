// The payment account's balance and history jobs as the program runs them: the worker's arms
// over the program's chain reads, against a loopback payment gateway that speaks the real
// protocol, on a real SQLCipher profile.
#include <gtest/gtest.h>

#include "arm_bench.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/testing/json_value.h"
#include "messenger_app/worker/account_arms.h"
#include "messenger_app/worker/production_account_services.h"
#include "messenger_onchain_pay/testing/fake_pay_gateway.h"
#include "messenger_store/account_keys.h"

namespace messenger_app::runtime {
namespace {

using messenger_app::testing::JsonValue;
using messenger_onchain_pay::testing::FakePayGateway;

// Calls the arms directly on the test's own thread, so a job has finished, and its events are
// there, when run returns. The fake gateway's answer has to be set before the job runs.
struct PaymentJobsTest : ::testing::Test {
  PaymentJobsTest() {
    add_account_arms(arms, {.chain = gateway_chain_reads()});
    // The kind and the seed are what the profile holds about the account. The seed is fixed, so
    // the scripts derived from it do not change between runs.
    messenger_app::testing::put(bench.db, messenger_store::kAccountKindKey, base::as_bytes("open"));
    messenger_app::testing::put(bench.db, messenger_store::kIdentitySeedKey, base::Bytes(32, 4));
  }
  // Reads the payment seed from the same profile the arm works on instead of repeating it, so the
  // outputs a test scripts belong to the account being asked about.
  std::string script(uint32_t chain, uint32_t index) {
    auto seed = MUST(registration::payment_seed(bench.db));
    return registration::hex(
        MUST(messenger_onchain_pay::derive_address(
                 seed.view(), messenger_onchain_pay::PayNetwork::Testnet, chain, index))
            .script);
  }
  // One output as the gateway would list it. The character is repeated 64 times to give a txid of
  // full length, so it should be a hex digit; the value travels as a JSON string, not as a number.
  static std::string utxo(char id, const std::string& script, uint64_t value) {
    return R"({"txid":")" + std::string(64, id) + R"(","vout":0,"scriptPubKey":")" + script +
           R"(","valueSat":")" + std::to_string(value) + "\"}";
  }
  // The job's own tag picks its arm. Two runs in one test each expect a single event, so the bench
  // must hand over just what was sent since the last call.
  std::vector<UiEvent> run(Job job) {
    JobContext ctx = bench.context();
    arms[job.tag()](ctx, job);
    return bench.events();
  }
  // The network is fixed to "testnet", which is what makes a "mainnet" answer a mismatch.
  Job balance_job(std::string gateway) {
    return Job{jobs::PaymentBalance{kTransport, "testnet", std::move(gateway)}};
  }

  const messenger_relay_client::TransportConfig kTransport{.timeout_secs = 2};
  testing::ArmBench bench;
  JobArms arms;
  FakePayGateway gateway;
};

TEST_F(PaymentJobsTest, TheBalanceOfTheAccountsOutputsIsReported) {
  // The outputs sit on chain 0 at index 0 and on chain 1 at index 2; both chains count, so 5000 +
  // 700 gives 5700.
  gateway.answer_json("/transparent/utxos", R"({"network":"testnet","utxos":[)" +
                                                utxo('a', script(0, 0), 5000) + "," +
                                                utxo('b', script(1, 2), 700) + "]}");
  EXPECT_EQ(run(balance_job(gateway.base())),
            (std::vector<UiEvent>{UiEvent{events::Balance{"", 5700, true}}}));

  // An account with nothing on it has a balance of 0, not a failure.
  gateway.answer_json("/transparent/utxos", R"({"network":"testnet","utxos":[]})");
  EXPECT_EQ(run(balance_job(gateway.base())),
            (std::vector<UiEvent>{UiEvent{events::Balance{"", 0, true}}}));

  // A gateway that answers for another network, or none at all, is a failure with its reason.
  gateway.answer_json("/transparent/utxos", R"({"network":"mainnet","utxos":[]})");
  for (const std::string& base : {gateway.base(), std::string("http://127.0.0.1:1")}) {
    auto sent = run(balance_job(base));
    // A failure is reported by one event too, never by silence. The wording of the reason is left
    // open; it just may not be empty.
    ASSERT_EQ(sent.size(), 1u) << base;
    const auto* reported = std::get_if<events::Balance>(&sent[0].kind);
    ASSERT_NE(reported, nullptr) << base;
    EXPECT_FALSE(reported->ok) << base;
    EXPECT_FALSE(reported->error.empty()) << base;
  }
}

TEST_F(PaymentJobsTest, TheHistoryPageIsReportedWithItsAcceptedRows) {
  const std::string ours = script(0, 0);
  auto row = [](char id, int height, const std::string& script) {
    return R"({"txid":")" + std::string(64, id) + R"(","height":)" + std::to_string(height) +
           R"(,"blockHash":")" + std::string(64, 'c') + R"(","scriptPubKeys":[")" + script + "\"]}";
  };
  // Rows 'a' and 'b' name the account's own script and are counted, 'b' even at height 0. Row 'e'
  // names a foreign script, so three rows give a count of 2.
  gateway.answer_json("/transparent/history", R"({"network":"testnet","transactions":[)" +
                                                  row('a', 100, ours) + "," + row('b', 0, ours) +
                                                  "," + row('e', 5, "0014ff") + "]}");
  auto sent = run(Job{jobs::PaymentHistory{kTransport, "testnet", gateway.base()}});
  ASSERT_EQ(sent.size(), 1u);
  const auto* history = std::get_if<events::PaymentHistoryResult>(&sent[0].kind);
  ASSERT_NE(history, nullptr);
  EXPECT_TRUE(history->ok) << history->detail;
  EXPECT_EQ(history->count, 2u);
  EXPECT_FALSE(JsonValue::parse_or_discard(history->detail).is_discarded()) << history->detail;

  // The one request named the forty watched scripts.
  auto asked = gateway.requests_to("/transparent/history");
  // Looked at before the second run below, which sends a request of its own.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(JsonValue::parse(asked[0].body)["scriptPubKeys"].size(), 40u);

  // On a refusal the detail carries the reason in the place where a good answer has its JSON page,
  // and the count is 0.
  gateway.answer("/transparent/history", {.status = 502});
  sent = run(Job{jobs::PaymentHistory{kTransport, "testnet", gateway.base()}});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (UiEvent{events::PaymentHistoryResult{"Status(502)", 0, false}}));
}

}  // namespace
}  // namespace messenger_app::runtime
