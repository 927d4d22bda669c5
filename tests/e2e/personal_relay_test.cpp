// A profile enrolled with a real invite-only tavrin-relay-server: the enqueue request made for
// that relay carries the invite token and is stored; the base request, without it, is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/delivery/personal_relay_invite.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/testing/profile_test_support.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace proto = messenger_relay_protocol;
namespace messaging = messenger_app::messaging;
namespace t = messenger_app::testing;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayClientError;
using namespace std::chrono_literals;

constexpr std::string_view kAdminToken = "operator-admin-token-for-the-test";
constexpr std::string_view kInvite = "invite-for-alice";
constexpr std::string_view kMailbox = "mailbox-of-the-owner";

class PersonalRelayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_.emplace(Launch{{},
                          {{"TAVRIN_RELAY_TLS", "0"},
                           {"TAVRIN_RELAY_MODE", "invite-only"},
                           {"TAVRIN_RELAY_ADMIN_TOKEN", std::string(kAdminToken)},
                           {"TAVRIN_RELAY_ADDR", "127.0.0.1:0"},
                           {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"},
                           {"TAVRIN_RELAY_DB", (relay_dir_.path() / "relay.db").string()},
                           {"TAVRIN_RELAY_DB_KEY", std::string(32, 'p')},
                           {"TAVRIN_RELAY_ALLOW_UNBOUNDED_DB", "1"}}});
    auto line = relay_->wait_for_line("Tavrin relay (PLAIN HTTP — dev) listening on", 15s);
    ASSERT_TRUE(line) << relay_->out() << relay_->err();
    auto port = port_after(*line, "listening on ");
    ASSERT_TRUE(port);
    base_ = "http://127.0.0.1:" + std::to_string(*port);
    auto built = messenger_app::swarm_routing::relay_client(
        base_, messenger_relay_client::TransportConfig::direct());
    ASSERT_TRUE(built.has_value());
    client_.emplace(std::move(*built));

    auto added = client_->admin_add_invite(kAdminToken, kInvite);
    ASSERT_TRUE(added.has_value()) << display(added.error()) << relay_->out() << relay_->err();
    proto::PublishPrekeysRequest publication;
    publication.bundle.mailbox = std::string(kMailbox);
    publication.bundle.bundle_version = 1;
    publication.bundle.signed_prekey_blob = {1, 2, 3};
    publication.bundle.signed_prekey_sig = {4, 5, 6};
    publication.bundle.one_time_prekeys = {{7}};
    publication.owner_token = {'o', 'w', 'n'};
    auto published = client_->publish_prekeys(publication);
    ASSERT_TRUE(published.has_value()) << display(published.error());
  }

  t::TempDir relay_dir_, profile_dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(profile_dir_);
  std::optional<RelayProcess> relay_;
  std::string base_;
  std::optional<RelayClient> client_;
};

TEST_F(PersonalRelayE2e, InviteTokenGoesOnlyInTheRequestForThatRelay) {
  ASSERT_TRUE(
      messaging::record_personal_relay_invite(db_, " " + base_ + "/ ", kInvite).has_value());
  auto base_request = MUST(messaging::enqueue_request_for_sealed(db_, kMailbox, "msg-e2e-1",
                                                                 base::Bytes(700, 0x5A), 3'600));

  auto refused = client_->enqueue_envelope(base_request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), RelayClientError(RelayClientError::Kind::Unauthorized))
      << display(refused.error());

  auto for_relay = messaging::enqueue_request_for_relay(db_, client_->base(), base_request);
  EXPECT_EQ(for_relay.invite_token, kInvite);
  auto stored = client_->enqueue_envelope(for_relay);
  ASSERT_TRUE(stored.has_value()) << display(stored.error());
  EXPECT_EQ(stored->envelope_id, "msg-e2e-1");

  // Another relay's copy carries no token, even made from the enrolled relay's request.
  EXPECT_EQ(messaging::enqueue_request_for_relay(db_, "http://127.0.0.1:1", for_relay).invite_token,
            std::nullopt);
}

}  // namespace
}  // namespace e2e
