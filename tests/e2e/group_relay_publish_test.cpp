// A group's relay descriptor, built and pinned in a real profile database, uploaded to the
// group slot of a real tavrin-relay-server on loopback: accepted, refused and unreachable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "json/codec.h"
#include "messenger_app/groups/group_relay_slot.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/response_reading.h"
#include "relay_process.h"

namespace e2e {
namespace {

using messenger_app::groups::build_and_pin_group_relay;
using messenger_app::groups::publish_group_relay;
using messenger_registration::group_relay::GroupRelayDescriptor;
using messenger_relay_client::RelayClient;
using messenger_relay_client::TransportConfig;
using namespace std::chrono_literals;

// Nothing listens on port 1 of the loopback address: connections are refused at once.
constexpr const char* kDeadBase = "http://127.0.0.1:1";

class GroupRelayPublish : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_.emplace(Launch{{},
                          {{"TAVRIN_RELAY_TLS", "0"},
                           {"TAVRIN_RELAY_ADDR", "127.0.0.1:0"},
                           {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"}}});
    auto port = relay_->listening_port();
    ASSERT_TRUE(port) << relay_->err();
    base_ = "http://127.0.0.1:" + std::to_string(*port);
    messenger_app::testing::put(db_, "reg_compartment_root_v2", base::Bytes(32, 0x33));
  }

  base::Bytes pin_next() {
    auto json = build_and_pin_group_relay(db_, "group-1", base::Bytes{7, 7},
                                          {"https://group-relay.example"});
    EXPECT_TRUE(json.has_value());
    return json.value_or(base::Bytes{});
  }

  // The version of the descriptor the relay's slot holds, 0 when it holds none.
  uint64_t held_version() {
    auto client = MUST(RelayClient::with_transport(base_, {}));
    auto response =
        client.send(messenger_relay_client::RelayRequest::get("/v1/grouprelay/group-1"));
    if (!response || response->status() != 200) return 0;
    auto body = MUST(messenger_relay_client::read_capped_body(std::move(*response), 1 << 20));
    auto descriptor = wire_json::from_json<GroupRelayDescriptor>(body);
    return descriptor ? descriptor->version : 0;
  }

  std::optional<RelayProcess> relay_;
  std::string base_;
  messenger_app::testing::TempDir dir_;
  messenger_store::EncryptedDb db_ = messenger_app::testing::scratch_db(dir_);
};

TEST_F(GroupRelayPublish, AcceptedRefusedAndUnreachableUploads) {
  base::Bytes first = pin_next();
  ASSERT_TRUE(publish_group_relay(first, "group-1", base_, TransportConfig::direct()));
  EXPECT_EQ(held_version(), 1u);

  // The relay refuses a descriptor that is not newer than the one it holds.
  auto again = publish_group_relay(first, "group-1", base_, TransportConfig::direct());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Malformed");

  // Versions keep rising while uploads fail, so the next one that arrives replaces the slot.
  auto unreachable =
      publish_group_relay(pin_next(), "group-1", kDeadBase, TransportConfig::direct());
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "RelayUnavailable");
  base::Bytes third = pin_next();
  EXPECT_EQ(MUST(wire_json::from_json<GroupRelayDescriptor>(third)).version, 3u);
  ASSERT_TRUE(publish_group_relay(third, "group-1", base_, TransportConfig::direct()));
  EXPECT_EQ(held_version(), 3u);
}

TEST_F(GroupRelayPublish, BaseTheTransportRefusesIsNeverContacted) {
  base::Bytes descriptor = pin_next();
  // Plain HTTP is allowed only on loopback; a proxy that is demanded but missing refuses too.
  auto plain =
      publish_group_relay(descriptor, "group-1", "http://relay.example", TransportConfig::direct());
  ASSERT_FALSE(plain);
  EXPECT_FALSE(plain.error().empty());
  TransportConfig proxied = TransportConfig::direct();
  proxied.proxy_required = true;
  EXPECT_FALSE(publish_group_relay(descriptor, "group-1", base_, proxied));
  EXPECT_EQ(held_version(), 0u);
}

}  // namespace
}  // namespace e2e
