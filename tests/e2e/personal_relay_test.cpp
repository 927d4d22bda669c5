// A profile enrolled with a real invite-only tavrin-relay-server: the enqueue request made for
// that relay carries the invite token and is stored; the base request, without it, is refused.
#include <gtest/gtest.h>

#include <optional>

#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/delivery/personal_relay_invite.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/testing/profile_test_support.h"
#include "running_relay.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace t = messenger_app::testing;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayClientError;

// Goes both into the relay's environment and into the admit_owner call, so the two uses must stay
// the same value.
constexpr std::string_view kAdminToken = "operator-admin-token-for-the-test";
constexpr std::string_view kInvite = "invite-for-alice";
constexpr std::string_view kMailbox = "mailbox-of-the-owner";

// Each test gets its own relay process, profile database and client; a fatal failure in SetUp
// keeps the test body from running.
class PersonalRelayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_.emplace(invite_only_relay_env(relay_dir_.path(), kAdminToken));
    ASSERT_TRUE(admit_owner(*relay_, kAdminToken, kInvite, kMailbox, {'o', 'w', 'n'}));
    base_ = relay_->client->base();
    auto built = messenger_app::swarm_routing::relay_client(
        base_, messenger_relay_client::TransportConfig::direct());
    ASSERT_TRUE(built.has_value());
    client_.emplace(std::move(*built));
  }

  // Members are destroyed in reverse order, so the client, the relay and the database are gone
  // before the directories they were set up with. db_ is also initialized from profile_dir_, which
  // must therefore stay declared above it.
  t::TempDir relay_dir_, profile_dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(profile_dir_);
  std::optional<RunningRelay> relay_;
  std::string base_;
  std::optional<RelayClient> client_;
};

TEST_F(PersonalRelayE2e, InviteTokenGoesOnlyInTheRequestForThatRelay) {
  // The base is recorded with spaces around it and a trailing slash, while the lookup below passes
  // client_->base(); the token is found only if both spellings come down to the same relay.
  ASSERT_TRUE(
      messaging::record_personal_relay_invite(db_, " " + base_ + "/ ", kInvite).has_value());
  // Built after the invite is recorded, so the refusal that follows also shows that a recorded
  // invite does not reach the base request by itself.
  auto base_request = MUST(messaging::enqueue_request_for_sealed(db_, kMailbox, "msg-e2e-1",
                                                                 base::Bytes(700, 0x5A), 3'600));

  auto refused = client_->enqueue_envelope(base_request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), RelayClientError(RelayClientError::Kind::Unauthorized))
      << display(refused.error());

  auto for_relay = messaging::enqueue_request_for_relay(db_, client_->base(), base_request);
  EXPECT_EQ(for_relay.invite_token, kInvite);
  // Same envelope as the refused one, now with the token: the earlier refusal does not stop its id
  // from being accepted.
  auto stored = client_->enqueue_envelope(for_relay);
  ASSERT_TRUE(stored.has_value()) << display(stored.error());
  EXPECT_EQ(stored->envelope_id, "msg-e2e-1");

  // Another relay's copy carries no token, even made from the enrolled relay's request.
  EXPECT_EQ(messaging::enqueue_request_for_relay(db_, "http://127.0.0.1:1", for_relay).invite_token,
            std::nullopt);
}

}  // namespace
}  // namespace e2e
