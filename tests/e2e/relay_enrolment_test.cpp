// Enrolment with a real invite-only tavrin-relay-server through the desktop's enrol command: the
// invite link names the relay and its invite token; afterwards the profile's relay is that relay
// and what it sends there carries the token and is stored, where the same request without the
// token is refused.
#include "app_lib/network/relay_enrolment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/encoding.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "network_fixture.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayClientError;
using namespace std::chrono_literals;

constexpr std::string_view kAdminToken = "operator-admin-token-of-the-enrolment-test";
constexpr std::string_view kToken = "invite-for-the-enrolled-profile";
constexpr std::string_view kMailbox = "mailbox-of-the-relay-owner";

class RelayEnrolmentE2e : public app_lib::testing::NetworkFixture {
 protected:
  void SetUp() override {
    relay_.emplace(Launch{{},
                          {{"TAVRIN_RELAY_TLS", "0"},
                           {"TAVRIN_RELAY_MODE", "invite-only"},
                           {"TAVRIN_RELAY_ADMIN_TOKEN", std::string(kAdminToken)},
                           {"TAVRIN_RELAY_ADDR", "127.0.0.1:0"},
                           {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"},
                           {"TAVRIN_RELAY_DB", (relay_dir_.path() / "relay.db").string()},
                           {"TAVRIN_RELAY_DB_KEY", std::string(32, 'e')},
                           {"TAVRIN_RELAY_ALLOW_UNBOUNDED_DB", "1"}}});
    auto line = relay_->wait_for_line("Tavrin relay (PLAIN HTTP — dev) listening on", 15s);
    ASSERT_TRUE(line) << relay_->out() << relay_->err();
    auto port = port_after(*line, "listening on ");
    ASSERT_TRUE(port);
    base_ = "http://127.0.0.1:" + std::to_string(*port);
    client_.emplace(MUST(messenger_app::swarm_routing::relay_client(
        base_, messenger_relay_client::TransportConfig::direct())));
    auto added = client_->admin_add_invite(kAdminToken, kToken);
    ASSERT_TRUE(added.has_value()) << display(added.error()) << relay_->err();
    messenger_relay_protocol::PublishPrekeysRequest publication;
    publication.bundle.mailbox = std::string(kMailbox);
    publication.bundle.bundle_version = 1;
    publication.bundle.signed_prekey_blob = {1, 2, 3};
    publication.bundle.signed_prekey_sig = {4, 5, 6};
    publication.bundle.one_time_prekeys = {{7}};
    publication.owner_token = {'o', 'w', 'n'};
    auto published = client_->publish_prekeys(publication);
    ASSERT_TRUE(published.has_value()) << display(published.error());
  }

  messenger_app::testing::TempDir relay_dir_;
  std::optional<RelayProcess> relay_;
  std::string base_;
  std::optional<RelayClient> client_;
};

TEST_F(RelayEnrolmentE2e, InvitedRelayTakesTheProfilesSends) {
  open();
  const std::string link = nlohmann::json{{"url", base_ + "/"}, {"enroll", kToken}}.dump();
  const std::string invite =
      "tavrin:relay#" + base::to_base64(base::as_bytes(link), base::Base64::UrlUnpadded);
  auto enrolled = app_lib::enroll_relay(*state, "  " + invite + "\n");
  ASSERT_TRUE(enrolled.has_value()) << enrolled.error();

  auto backend = state->lock();
  const app_lib::RelayTarget target = backend->relay_target();
  // The address as the link wrote it; the token still belongs to the relay at that base.
  EXPECT_EQ(target.url, base_ + "/");
  EXPECT_EQ(messenger_app::relay_bootstrap::self_host_relay(*backend->db), base_ + "/");

  auto request = MUST(messaging::enqueue_request_for_sealed(*backend->db, kMailbox, "msg-enrolled",
                                                            base::Bytes(600, 0x3C), 3'600));
  auto refused = client_->enqueue_envelope(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), RelayClientError(RelayClientError::Kind::Unauthorized));
  auto for_relay = messaging::enqueue_request_for_relay(*backend->db, target.url, request);
  EXPECT_EQ(for_relay.invite_token, kToken);
  auto stored = client_->enqueue_envelope(for_relay);
  ASSERT_TRUE(stored.has_value()) << display(stored.error());
  EXPECT_EQ(stored->envelope_id, "msg-enrolled");
}

}  // namespace
}  // namespace e2e
