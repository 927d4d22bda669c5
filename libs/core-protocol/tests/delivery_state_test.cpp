#include "core_protocol/types/delivery_state.h"

#include <gtest/gtest.h>

namespace core_protocol::types {
namespace {

TEST(DeliveryState, NamesAndNumbersFollowTheDeclaredOrder) {
  constexpr std::string_view kNames[] = {
      "Draft",     "Queued", "Encrypting",       "Sending",   "AcceptedByRelay",
      "Quorum",    "AcceptedByDevice", "Delivered", "Read",      "Retrying",
      "Failed",    "Cancelled",        "Expired",
  };
  ASSERT_EQ(std::size(kNames), kAllDeliveryStates.size());
  for (size_t i = 0; i < kAllDeliveryStates.size(); ++i) {
    DeliveryState state = kAllDeliveryStates[i];
    EXPECT_EQ(static_cast<size_t>(state), i);
    EXPECT_EQ(name(state), kNames[i]);
    EXPECT_EQ(delivery_state_from_name(kNames[i]), state);
  }
}

TEST(DeliveryState, RefusesOtherSpellings) {
  for (std::string_view text : {"accepted_by_device", "acceptedbydevice", "ACCEPTEDBYDEVICE",
                                "AcceptedByDevice ", "", "Unknown"}) {
    EXPECT_FALSE(delivery_state_from_name(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace core_protocol::types
