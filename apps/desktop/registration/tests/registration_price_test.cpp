#include "app_lib/registration/registration_price.h"

#include <gtest/gtest.h>

namespace app_lib {
namespace {

TEST(RegistrationPrice, AnswersThePlaceholderPricesInTheirFieldOrder) {
  EXPECT_EQ(wire_json::to_json(registration_price()),
            R"({"open":1,"private_light":2,"private_max":4,"currency":"TAV"})");
}

}  // namespace
}  // namespace app_lib
