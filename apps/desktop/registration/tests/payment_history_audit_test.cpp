/*
 * Tests the payment history audit against a fake gateway and a profile made from a fixed seed. The
 * gateway's unspent outputs decide which scripts are asked for, and the history rows it returns
 * are then sorted into accepted and refused. One test runs the whole path through the state with a
 * saved gateway; the other walks through the refusals, then calls the inner function directly with
 * the fake's address.
 */
#include "app_lib/registration/payment_history_audit.h"

#include <gtest/gtest.h>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/unlock_steps.h"
#include "backend_test_support.h"
#include "base/encoding.h"
#include "messenger_app/face/registration.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_onchain_pay/testing/fake_pay_gateway.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;
using messenger_onchain_pay::testing::FakePayGateway;

const messenger_app::face::TransportConfig kTransport{.timeout_secs = 2};

class HistoryAudit : public testing::StateRootFixture {
 protected:
  HistoryAudit()
      : state(root(), root(), std::vector<std::filesystem::path>{}, keystore, services.session(),
              services) {}

  // Puts an open database into the state. Before this the audit answers "locked", and seed() and
  // script() must not be called, since they dereference the database.
  void open() {
    auto made = make_profile(root(), "open", testing::seed_of(3));
    state.lock()->db.emplace(std::move(made.db));
  }
  // The lock is released on return, so seed() can lock again for the database in the same
  // expression.
  face::Wallet& wallet() { return state.lock()->face().wallet(); }
  face::PaymentSeed seed() { return MUST(wallet().payment_seed(*state.lock()->db)); }
  // The hex script of this seed's own testnet address, which the audit has to recognise as ours.
  std::string script(uint32_t chain, uint32_t index) {
    return base::to_hex(
        MUST(messenger_onchain_pay::derive_address(
                 seed().view(), messenger_onchain_pay::PayNetwork::Testnet, chain, index))
            .script);
  }
  // One character stands for a whole 64-digit hex value: id 'a' becomes a transaction id of
  // sixty-four a's, and equal hash characters mean the same block.
  static std::string row(char id, int height, char hash, const std::string& script) {
    return R"({"txid":")" + std::string(64, id) + R"(","height":)" + std::to_string(height) +
           R"(,"blockHash":")" + std::string(64, hash) + R"(","scriptPubKeys":[")" + script +
           "\"]}";
  }

  AppState state;
};

TEST_F(HistoryAudit, CountsThePageOfTheFundedScripts) {
  open();
  FakePayGateway gateway;
  std::string ours = script(0, 0);
  std::string utxo = R"({"txid":")" + std::string(64, '1') + R"(","vout":0,"scriptPubKey":")" +
                     ours + R"(","valueSat":"5"})";
  // The same output is listed twice, so two entries share one script.
  gateway.answer_json("/transparent/utxos",
                      R"({"network":"testnet","utxos":[)" + utxo + "," + utxo + "]}");
  // Rows a and b name different blocks at height 100, so both are refused as ChainDisagrees. Row e
  // carries a foreign script and is NotOurScript. Row f is accepted, which makes 1 accepted and 3
  // refused out of 4.
  gateway.answer_json("/transparent/history",
                      R"({"network":"testnet","transactions":[)" + row('a', 100, 'c', ours) + "," +
                          row('b', 100, 'd', ours) + "," + row('e', 5, 'c', "0014ff") + "," +
                          row('f', 6, 'c', ours) + "]}");
  {
    auto backend = state.lock();
    ASSERT_TRUE(backend->face().registration().save_gateway(*backend->db, {.url = gateway.base()}));
  }

  // The limit is above the page size on purpose, so that the request body below shows the cap.
  auto audit = payment_history_audit(state, 500);
  ASSERT_TRUE(audit.has_value()) << audit.error();
  face::PaymentHistoryAudit expected{.measured = true,
                                     .returned = 4,
                                     .accepted = 1,
                                     .refused_count = 3,
                                     .refusals = {{"ChainDisagrees", 2}, {"NotOurScript", 1}},
                                     .unverified = 1};
  EXPECT_EQ(*audit, expected);
  // The whole text is compared, so the field order is checked along with the values.
  EXPECT_EQ(wire_json::to_json(*audit),
            R"({"measured":true,"unmeasured_reason":"","returned":4,"accepted":1,)"
            R"("refused_count":3,"refusals":[{"reason":"ChainDisagrees","count":2},)"
            R"({"reason":"NotOurScript","count":1}],"unverified":1})");

  // The two outputs' one script is asked once, with the page held at 200.
  auto asked = gateway.requests_to("/transparent/history");
  // Stops the test here on a wrong count, since the next line indexes the first request.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body, R"({"limit":200,"offset":0,"scriptPubKeys":[")" + ours + "\"]}");
}

// The order of the steps matters, as each call shows the first obstacle it meets: the locked
// profile, then the running change, then the missing gateway.
TEST_F(HistoryAudit, NothingToMeasureAndFailures) {
  EXPECT_EQ(payment_history_audit(state, std::nullopt).error(), "locked");
  open();
  {
    // Refused at once while a relay or proxy change is applied.
    auto change = state.lock()->network_activity->admit_change({}).apply_now;
    // The change has to stay alive during the call below. It ends with the block, and the next
    // audit gets as far as the missing gateway.
    ASSERT_TRUE(change);
    EXPECT_EQ(payment_history_audit(state, std::nullopt).error(), kNetworkChangeInProgress);
  }
  EXPECT_EQ(payment_history_audit(state, std::nullopt).error(), face::kNoGatewayConfigured);

  FakePayGateway gateway;
  gateway.answer_json("/transparent/utxos", R"({"utxos":[]})");
  // An account without outputs is a successful answer with measured false and a reason, not an
  // error.
  auto unmeasured =
      MUST(audit_payment_history(wallet(), seed(), gateway.base(), "testnet", kTransport, {}));
  EXPECT_FALSE(unmeasured.measured);
  EXPECT_TRUE(unmeasured.unmeasured_reason.starts_with(
      "no funds in the messenger payment account — send coins to "));
  EXPECT_EQ(wire_json::to_json(unmeasured),
            R"({"measured":false,"unmeasured_reason":")" + unmeasured.unmeasured_reason +
                R"(","returned":0,"accepted":0,"refused_count":0,"refusals":[],"unverified":0})");

  // Here an output exists, but its script is not one of ours, which gives a different reason from
  // the empty list.
  gateway.answer_json(
      "/transparent/utxos",
      R"({"utxos":[{"txid":"t","vout":0,"scriptPubKey":"0014ff","valueSat":"5"}]})");
  EXPECT_EQ(MUST(audit_payment_history(wallet(), seed(), gateway.base(), "testnet", kTransport, {}))
                .unmeasured_reason,
            "gateway returned UTXOs that don't match our payment addresses");

  // A script on chain 1 counts as ours too, so the audit gets past the outputs and reaches the
  // history request, whose 502 becomes the error.
  std::string ours = script(1, 0);
  gateway.answer_json("/transparent/utxos", R"({"utxos":[{"txid":"t","vout":0,"scriptPubKey":")" +
                                                ours + R"(","valueSat":"5"}]})");
  gateway.answer("/transparent/history", {.status = 502});
  EXPECT_EQ(
      audit_payment_history(wallet(), seed(), gateway.base(), "testnet", kTransport, {}).error(),
      "Status(502)");
  // The history route still answers 502, so getting 503 shows that the audit stopped at the
  // outputs.
  gateway.answer("/transparent/utxos", {.status = 503});
  EXPECT_EQ(
      audit_payment_history(wallet(), seed(), gateway.base(), "testnet", kTransport, {}).error(),
      "Status(503)");
}

}  // namespace
}  // namespace app_lib
