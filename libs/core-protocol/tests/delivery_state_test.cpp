#include "core_protocol/types/delivery_state.h"

#include <gtest/gtest.h>

#include "json/codec.h"

namespace core_protocol::types {
namespace {

constexpr std::string_view kNames[] = {
    "Draft",  "Queued",           "Encrypting", "Sending", "AcceptedByRelay",
    "Quorum", "AcceptedByDevice", "Delivered",  "Read",    "Retrying",
    "Failed", "Cancelled",        "Expired",
};

TEST(DeliveryState, NamesAndNumbersFollowTheDeclaredOrder) {
  ASSERT_EQ(std::size(kNames), wire_names(DeliveryState{}).size());
  for (size_t i = 0; i < std::size(kNames); ++i) {
    auto state = static_cast<DeliveryState>(i);
    EXPECT_EQ(name(state), kNames[i]);
    EXPECT_EQ(delivery_state_from_name(kNames[i]), state);
    EXPECT_EQ(wire_json::to_json(state), "\"" + std::string(kNames[i]) + "\"");
  }
  EXPECT_EQ(static_cast<int>(DeliveryState::AcceptedByDevice), 6);
  EXPECT_EQ(static_cast<int>(DeliveryState::Expired), 12);
}

TEST(DeliveryState, RefusesOtherSpellings) {
  for (std::string_view text : {"accepted_by_device", "acceptedbydevice", "ACCEPTEDBYDEVICE",
                                "AcceptedByDevice ", "", "Unknown"}) {
    EXPECT_FALSE(delivery_state_from_name(text).has_value()) << text;
  }
}

TEST(DeliveryState, JsonReading) {
  struct Case {
    const char* json;
    std::optional<DeliveryState> state;
  } cases[] = {
      {R"("AcceptedByDevice")", DeliveryState::AcceptedByDevice},
      {R"({"AcceptedByDevice":null})", DeliveryState::AcceptedByDevice},
      {R"( "Read" )", DeliveryState::Read},
      {R"("accepted_by_device")", std::nullopt},
      {R"({"accepted_by_device":null})", std::nullopt},
      {R"({"Read":1})", std::nullopt},
      {R"({"Read":null,"Failed":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(6)", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto state = wire_json::from_json<DeliveryState>(std::string_view(c.json));
    if (c.state) {
      ASSERT_TRUE(state.has_value()) << c.json << ": " << display(state.error());
      EXPECT_EQ(*state, *c.state) << c.json;
    } else {
      EXPECT_FALSE(state.has_value()) << c.json;
    }
  }
}

}  // namespace
}  // namespace core_protocol::types
