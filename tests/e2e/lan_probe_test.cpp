// The diagnostic probe over a swarm of real tavrin-relay-server processes on ephemeral
// loopback ports: the first relay that takes the probe is named, and a poll of the swarm lists
// it once even when two relays hold it.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_lib/lan/diagnostic_probe.h"
#include "base/testing/temp_dir.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/profile_store.h"
#include "messenger_relay_client/relay_client.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace proto = messenger_relay_protocol;
using base::testing::TempDir;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayConnectRefused;
using namespace std::chrono_literals;

constexpr std::string_view kMailbox = "mailbox-lan";
constexpr std::string_view kOwner = "owner-lan";

// A relay with an in-memory store on which the probe's mailbox is registered.
class Relay {
 public:
  Relay() {
    process_.emplace(Launch{{},
                            {{"TAVRIN_RELAY_TLS", "0"},
                             {"TAVRIN_RELAY_ADDR", "127.0.0.1:0"},
                             {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"}}});
    auto port = process_->listening_port();
    if (!port) return;
    base_ = "http://127.0.0.1:" + std::to_string(*port);
    // A mailbox is registered by the first publication of its prekey bundle.
    registered_ = register_mailbox(client(), kMailbox, base::to_bytes(kOwner));
  }

  bool up() const { return registered_; }
  const std::string& base() const { return base_; }
  RelayClient client() const { return MUST(RelayClient::with_transport(base_, {})); }
  std::string log() const { return process_->out() + process_->err(); }

 private:
  std::optional<RelayProcess> process_;
  std::string base_;
  bool registered_ = false;
};

app_lib::lan::ProbeSwarm swarm_of(std::vector<std::string> bases) {
  return {std::move(bases),
          [](std::string_view base) -> base::Result<RelayClient, RelayConnectRefused> {
            auto client = RelayClient::with_transport(base, {});
            if (!client.has_value()) return base::fail(RelayConnectRefused{client.error()});
            return std::move(client).value();
          }};
}

std::string dead_base() {
  Relay gone;
  return gone.base();
}

TEST(LanProbeE2e, ProbeSentThroughTheSwarmIsListedOnce) {
  std::string dead = dead_base();
  Relay first, second;
  ASSERT_TRUE(first.up()) << first.log();
  ASSERT_TRUE(second.up()) << second.log();
  TempDir dir;
  base::Secret<32> key;
  key.span()[0] = 7;
  auto db = messenger_app::face::profile_over(
      MUST(messenger_store::EncryptedDb::open(dir.path() / "profile.db", key)));
  auto swarm = swarm_of({dead, first.base(), second.base()});

  EXPECT_EQ(
      app_lib::lan::recv(messenger_app::face::core_session().relays(), db, swarm, kMailbox, kOwner),
      "count=0 fps=[]");
  std::string sent = app_lib::lan::send(swarm, kMailbox, "are you there?").value();
  ASSERT_TRUE(sent.starts_with("sent fp=")) << sent;
  EXPECT_TRUE(sent.ends_with(" via=" + first.base())) << sent;
  std::string fingerprint = sent.substr(8, 8);

  // The second relay gets the same envelope, as a replica would: still one probe.
  auto held =
      MUST(first.client().poll_mailbox({std::string(kMailbox), base::to_bytes(kOwner), {}, 50}));
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(app_lib::lan::fp(held[0].payload.sealed_blob), fingerprint);
  proto::EnqueueRequest copy;
  copy.envelope = held[0];
  copy.sender_blind_token = base::Bytes(16, 0x01);
  ASSERT_TRUE(second.client().enqueue_envelope(copy).has_value());
  EXPECT_EQ(
      app_lib::lan::recv(messenger_app::face::core_session().relays(), db, swarm, kMailbox, kOwner),
      "count=1 fps=[" + fingerprint + "]");

  // A wrong owner token sees nothing, and nothing was acknowledged by the probe's poll.
  EXPECT_EQ(app_lib::lan::recv(messenger_app::face::core_session().relays(), db, swarm, kMailbox,
                               "not-the-owner"),
            "count=0 fps=[]");
  EXPECT_EQ(
      MUST(second.client().poll_mailbox({std::string(kMailbox), base::to_bytes(kOwner), {}, 50}))
          .size(),
      1u);
}

TEST(LanProbeE2e, ProbeToAnUnknownMailboxIsNotSent) {
  Relay relay;
  ASSERT_TRUE(relay.up()) << relay.log();
  EXPECT_EQ(app_lib::lan::send(swarm_of({relay.base()}), "no-such-mailbox", "hello").error(),
            "send failed (swarm size 1)");
}

}  // namespace
}  // namespace e2e
