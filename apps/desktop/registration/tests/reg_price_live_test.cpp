/*
 * Tests where the registration prices come from: a gateway's live figures held under a ceiling, or
 * a fixed fallback. A table checks the choice alone, without a network. The failover test then
 * reads from fake gateways and checks both the prices and which gateway is named as having
 * answered.
 */
#include "app_lib/registration/reg_price_live.h"

#include <gtest/gtest.h>

#include "messenger_app/face/core_session.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_gateway_client/testing/fake_gateway.h"

namespace app_lib {
namespace {

using messenger_app::face::NetworkParams;

// A gateway of the test process's accepted chain.
class FakeGateway : public messenger_gateway_client::testing::FakeGateway {
 public:
  // Set up in the constructor so that each fake shows the accepted genesis; the price route is
  // left to the test.
  FakeGateway() {
    answer_json(
        "/server/info",
        messenger_gateway_client::testing::server_info_body(
            "testnet", messenger_app::swarm_routing::testing::accepted_test_chain().genesis_hex));
  }
};

const messenger_app::face::TransportConfig kPriceTransport{.timeout_secs = 2};

messenger_app::face::Registration& core_registration() {
  return messenger_app::face::core_session().registration();
}

// The prices are pasted in as they are, so the caller picks their JSON form: 456 gives a number,
// "456" with its quotes a string.
std::string params_body(bool active, std::string_view find, std::string_view ghost) {
  return std::string(R"({"activation_height":0,"tip_height":10,"active":)") +
         (active ? "true" : "false") + R"(,"min_fee_find_sat":)" + std::string(find) +
         R"(,"min_fee_ghost_sat":)" + std::string(ghost) + "}";
}

// Each price has its own ceiling: 3'000'000'000 is held at 2'000'000'000 and 5'000'000'000 at
// 4'000'000'000. Below the ceiling a live price passes unchanged, even 0. An inactive chain's 7
// and 9 are ignored in favour of the fallback.
TEST(RegPriceLive, LivePricesHeldAtTheCeilingAndTheFallback) {
  struct Case {
    const char* name;
    std::optional<NetworkParams> params;
    RegPriceLive expected;
  } cases[] = {
      {"no answer", std::nullopt, {200'000'000, 400'000'000, "fallback"}},
      {"inactive chain",
       NetworkParams{.active = false, .min_fee_find_sat = 7, .min_fee_ghost_sat = 9},
       {200'000'000, 400'000'000, "fallback"}},
      {"live",
       NetworkParams{.active = true, .min_fee_find_sat = 150'000'000, .min_fee_ghost_sat = 0},
       {150'000'000, 0, "live"}},
      {"live above the ceilings",
       NetworkParams{
           .active = true, .min_fee_find_sat = 3'000'000'000, .min_fee_ghost_sat = 5'000'000'000},
       {2'000'000'000, 4'000'000'000, "live"}},
  };
  // A missing answer is passed as a null pointer.
  for (const auto& c : cases)
    EXPECT_EQ(reg_price_live_of(core_registration(), c.params ? &*c.params : nullptr), c.expected)
        << c.name;
  EXPECT_EQ(wire_json::to_json(RegPriceLive{1, 2, "live"}),
            R"({"findability_sat":1,"ghost_sat":2,"source":"live"})");
}

TEST(RegPriceLive, ReadWithFailoverNamesTheGatewayThatAnswered) {
  FakeGateway down;
  down.answer("/network/params", {.status = 503});
  FakeGateway inactive;
  inactive.answer_json("/network/params", params_body(false, "1", "2"));
  std::vector<std::string> targets = {down.base(), inactive.base()};
  auto read = read_live_reg_prices(core_registration(), targets, kPriceTransport);
  // An inactive chain still counts as an answer: the prices are the fallback, yet the gateway is
  // named. The 503 before it only moved the reading on to the next target.
  EXPECT_EQ(read.prices, (RegPriceLive{200'000'000, 400'000'000, "fallback"}));
  EXPECT_EQ(read.answered_by, inactive.base());

  // One price is a JSON string and the other a number; both must be read.
  inactive.answer_json("/network/params", params_body(true, "\"123\"", "456"));
  read = read_live_reg_prices(core_registration(), targets, kPriceTransport);
  EXPECT_EQ(read.prices, (RegPriceLive{123, 456, "live"}));

  // Nobody answering, or nobody to ask, is the fallback and no gateway.
  for (auto asked : {std::vector<std::string>{down.base()}, std::vector<std::string>{}}) {
    // The loop covers a list whose only gateway fails and an empty list, which must look the same
    // to the caller.
    read = read_live_reg_prices(core_registration(), asked, kPriceTransport);
    EXPECT_EQ(read.prices.source, "fallback");
    EXPECT_EQ(read.answered_by, std::nullopt);
  }
}

}  // namespace
}  // namespace app_lib
