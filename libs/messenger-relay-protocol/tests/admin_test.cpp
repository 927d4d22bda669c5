// Invite administration bodies: the exact text written, and what a list answer must hold.
#include "messenger_relay_protocol/admin.h"

#include <gtest/gtest.h>

namespace {

using namespace messenger_relay_protocol;
using wire_json::from_json;
using wire_json::to_json;

TEST(RelayProtocolAdmin, InviteRequestIsTheOneMember) {
  EXPECT_EQ(to_json(AdminInviteRequest{"tok\"1"}), R"({"token":"tok\"1"})");
}

TEST(RelayProtocolAdmin, InviteListReading) {
  auto list = from_json<AdminInviteList>(R"({"count":2,"tokens":["b","a"]})");
  ASSERT_TRUE(list.has_value()) << display(list.error());
  EXPECT_EQ(list->tokens, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(from_json<AdminInviteList>(R"({"tokens":[]})").has_value());
  EXPECT_FALSE(from_json<AdminInviteList>(R"({})").has_value());
  EXPECT_FALSE(from_json<AdminInviteList>(R"({"tokens":[1]})").has_value());
  EXPECT_FALSE(from_json<AdminInviteList>(R"({"tokens":null})").has_value());
}

}  // namespace
