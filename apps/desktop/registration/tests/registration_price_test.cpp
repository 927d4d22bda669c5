/*
 * Checks that the registration prices serialize to fixed amounts, with their fields in a fixed
 * order.
 */
#include "app_lib/registration/registration_price.h"

#include <gtest/gtest.h>

#include "backend_test_support.h"

namespace app_lib {
namespace {

using OfflinePrices = testing::AppFixture;

TEST_F(OfflinePrices, AnswerThePlaceholderPricesInTheirFieldOrder) {
  EXPECT_EQ(wire_json::to_json(registration_price(*state)),
            R"({"open":1,"private_light":2,"private_max":4,"currency":"TAV"})");
}

}  // namespace
}  // namespace app_lib
