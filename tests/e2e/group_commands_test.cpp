// The group relay slot bound from the interface's commands against a real tavrin-relay-server
// on loopback: set_group_relay uploads slot messages of rising seq that the relay accepts and
// serves, and create_group claims the new group's slot on the profile's relay.
#include <gtest/gtest.h>

#include "app_lib/conversations/group_creation.h"
#include "app_lib/conversations/group_relay_slot.h"
#include "group_profile.h"
#include "json/codec.h"
#include "messenger_registration/group_relay.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/response_reading.h"
#include "relay_process.h"

namespace e2e {
namespace {

using messenger_registration::group_relay::GroupRelayDescriptor;
using namespace std::chrono_literals;

// Points the profile's relay setting at a real relay, so a test can run a command and then read
// back, through held(), what that relay stored.
class GroupCommands : public app_lib::testing::GroupProfile {
 protected:
  void SetUp() override {
    auto started = start_plain_relay();
    ASSERT_TRUE(started);
    relay_ = std::move(*started);
    use_relay(relay_.base);
  }
  // Changes only the profile's setting; the relay in `relay_` keeps running, so a test can switch
  // the commands to another address and back.
  void use_relay(std::string url) {
    app_lib::testing::store_relay_settings(db(), app_lib::PersistedSettings{.relay_url = url});
  }

  // The descriptor the relay's slot of `group_id` holds; nothing when it holds none.
  std::optional<GroupRelayDescriptor> held(const std::string& group_id) {
    // Asks `relay_.base` directly, not the relay in the profile's settings, so the slot stays
    // readable while the profile points at an unreachable address.
    auto client = MUST(messenger_relay_client::RelayClient::with_transport(relay_.base, {}));
    auto response =
        client.send(messenger_relay_client::RelayRequest::get("/v1/grouprelay/" + group_id));
    // A failed send, a status other than 200 and a body that does not decode give the same empty
    // result, so an empty result alone does not prove that the slot is free.
    if (!response || response->status() != 200) return std::nullopt;
    auto body = MUST(messenger_relay_client::read_capped_body(std::move(*response), 1 << 20));
    auto descriptor = wire_json::from_json<GroupRelayDescriptor>(body);
    if (!descriptor) return std::nullopt;
    return *descriptor;
  }

  PlainRelay relay_;
};

// Follows one group through four bindings: seq 1 and 2 reach the relay, the third attempt fails,
// and the fourth arrives as 4.
TEST_F(GroupCommands, EachBindingUploadsTheNextSeq) {
  ::testing::internal::CaptureStderr();
  // The spaces around the URL are deliberate: the endpoint read back below must come without them.
  ASSERT_TRUE(app_lib::set_group_relay(*state, "g-1", " https://group-relay.example "));
  const std::string first = ::testing::internal::GetCapturedStderr();
  // The whole captured text is compared, so one more line on stderr during the call fails the
  // test.
  EXPECT_EQ(first, "[group-slot] явная привязка g-1: конверт v2 seq=1 -> " + relay_.base + "\n");
  auto one = held("g-1");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->version, 1u);
  EXPECT_EQ(one->endpoints, std::vector<std::string>{"https://group-relay.example"});
  EXPECT_TRUE(one->verify());

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(app_lib::set_group_relay(*state, "g-1", "https://other.example"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[group-slot] явная привязка g-1: конверт v2 seq=2 -> " + relay_.base + "\n");
  EXPECT_EQ(held("g-1")->version, 2u);
  EXPECT_EQ(MUST(app_lib::group_relay(*state, "g-1")), "https://other.example");

  // A relay that cannot be reached answers its failure; the version stays pinned.
  use_relay("http://127.0.0.1:1");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app_lib::set_group_relay(*state, "g-1", "https://third.example").error(),
            "RelayUnavailable");
  ::testing::internal::GetCapturedStderr();
  // held() still reaches the running relay, which shows that the failed binding left version 2 in
  // the slot.
  EXPECT_EQ(held("g-1")->version, 2u);
  use_relay(relay_.base);
  ASSERT_TRUE(app_lib::set_group_relay(*state, "g-1", "https://fourth.example"));
  // 4 and not 3: the failed attempt used up a number, so the seq rises even over an upload that
  // never arrived.
  EXPECT_EQ(held("g-1")->version, 4u);
}

TEST_F(GroupCommands, CreationClaimsTheSlot) {
  ::testing::internal::CaptureStderr();
  auto created = app_lib::create_group(*state, "Друзья", "bob:mb-bob");
  // The capture ends before `created` is checked, so a failed creation does not leave stderr
  // captured when the assertion returns.
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(lines, "[group-slot] создание " + *created + ": слот занят конвертом v2 seq=1 -> " +
                       relay_.base + "\n");
  auto slot = held(*created);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->version, 1u);
  // No group relay was chosen for this group, so its slot names the profile's own relay as the
  // only endpoint.
  EXPECT_EQ(slot->endpoints, std::vector<std::string>{relay_.base});
  // The expected key is computed from the relay's URL alone; comparing as hex makes a mismatch
  // readable in the test output.
  EXPECT_EQ(base::to_hex(slot->relay_pubkey),
            base::to_hex(app_lib::group_relay_pubkey_for(relay_.base)));
}

}  // namespace
}  // namespace e2e
