// Enrolment with a real invite-only tavrin-relay-server through the desktop's enrol command: the
// invite link names the relay and its invite token; afterwards the profile's relay is that relay
// and what it sends there carries the token and is stored, where the same request without the
// token is refused.
#include "app_lib/network/relay_enrolment.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/encoding.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/testing/json_value.h"
#include "network_fixture.h"
#include "running_relay.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayClientError;

constexpr std::string_view kAdminToken = "operator-admin-token-of-the-enrolment-test";
constexpr std::string_view kToken = "invite-for-the-enrolled-profile";
constexpr std::string_view kMailbox = "mailbox-of-the-relay-owner";

class RelayEnrolmentE2e : public app_lib::testing::NetworkFixture {
 protected:
  void SetUp() override {
    relay_.emplace(invite_only_relay_env(relay_dir_.path(), kAdminToken));
    ASSERT_TRUE(admit_owner(*relay_, kAdminToken, kToken, kMailbox, {'o', 'w', 'n'}));
    base_ = relay_->client->base();
    client_.emplace(MUST(messenger_app::swarm_routing::relay_client(
        base_, messenger_relay_client::TransportConfig::direct())));
  }

  messenger_app::testing::TempDir relay_dir_;
  std::optional<RunningRelay> relay_;
  std::string base_;
  std::optional<RelayClient> client_;
};

TEST_F(RelayEnrolmentE2e, InvitedRelayTakesTheProfilesSends) {
  open();
  const std::string link =
      messenger_app::testing::JsonValue::object({{"url", base_ + "/"}, {"enroll", kToken}}).dump();
  const std::string invite =
      "tavrin:relay#" + base::to_base64(base::as_bytes(link), base::Base64::UrlUnpadded);
  auto enrolled = app_lib::enroll_relay(*state, "  " + invite + "\n");
  ASSERT_TRUE(enrolled.has_value()) << enrolled.error();

  auto backend = state->lock();
  const app_lib::RelayTarget target = backend->relay_target();
  // The address as the link wrote it; the token still belongs to the relay at that base.
  EXPECT_EQ(target.relay, base_ + "/");
  EXPECT_EQ(messenger_app::relay_bootstrap::self_host_relay(store_of(*backend->db)), base_ + "/");

  auto request = MUST(messaging::enqueue_request_for_sealed(
      store_of(*backend->db), kMailbox, "msg-enrolled", base::Bytes(600, 0x3C), 3'600));
  auto refused = client_->enqueue_envelope(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), RelayClientError(RelayClientError::Kind::Unauthorized));
  auto for_relay =
      messaging::enqueue_request_for_relay(store_of(*backend->db), target.relay, request);
  EXPECT_EQ(for_relay.invite_token, kToken);
  auto stored = client_->enqueue_envelope(for_relay);
  ASSERT_TRUE(stored.has_value()) << display(stored.error());
  EXPECT_EQ(stored->envelope_id, "msg-enrolled");
}

}  // namespace
}  // namespace e2e
