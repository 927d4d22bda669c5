// The diagnostic probe over a swarm of real tavrin-relay-server processes on ephemeral
// loopback ports: the first relay that takes the probe is named, and a poll of the swarm lists
// it once even when two relays hold it.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/relay_coordinator/diagnostic_probe.h"
#include "messenger_relay_client/relay_client.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace proto = messenger_relay_protocol;
using base::testing::TempDir;
using messenger_app::face::ProbeSent;
using messenger_app::face::TransportConfig;
using messenger_relay_client::RelayClient;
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

messenger_app::face::Relays& relays() { return messenger_app::face::core_session().relays(); }

// The probe's fingerprints the swarm's relays hold, polled with `owner`.
std::vector<std::string> held(messenger_app::face::Profile& db,
                              const std::vector<std::string>& swarm, std::string_view owner) {
  return relays().diagnostic_probe_fingerprints(db, swarm, TransportConfig::direct(), kMailbox,
                                                owner);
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
  const std::vector<std::string> swarm = {dead, first.base(), second.base()};

  EXPECT_TRUE(held(db, swarm, kOwner).empty());
  std::optional<ProbeSent> sent =
      relays().send_diagnostic_probe(swarm, TransportConfig::direct(), kMailbox, "are you there?");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->via, first.base());
  const std::string fingerprint = sent->fingerprint;

  // The second relay gets the same envelope, as a replica would: still one probe.
  auto kept =
      MUST(first.client().poll_mailbox({std::string(kMailbox), base::to_bytes(kOwner), {}, 50}));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(messenger_app::relay_coordinator::fp(kept[0].payload.sealed_blob), fingerprint);
  proto::EnqueueRequest copy;
  copy.envelope = kept[0];
  copy.sender_blind_token = base::Bytes(16, 0x01);
  ASSERT_TRUE(second.client().enqueue_envelope(copy).has_value());
  EXPECT_EQ(held(db, swarm, kOwner), std::vector<std::string>{fingerprint});

  // A wrong owner token sees nothing, and nothing was acknowledged by the probe's poll.
  EXPECT_TRUE(held(db, swarm, "not-the-owner").empty());
  EXPECT_EQ(
      MUST(second.client().poll_mailbox({std::string(kMailbox), base::to_bytes(kOwner), {}, 50}))
          .size(),
      1u);
}

TEST(LanProbeE2e, ProbeToAnUnknownMailboxIsNotSent) {
  Relay relay;
  ASSERT_TRUE(relay.up()) << relay.log();
  const std::vector<std::string> swarm = {relay.base()};
  EXPECT_EQ(
      relays().send_diagnostic_probe(swarm, TransportConfig::direct(), "no-such-mailbox", "hello"),
      std::nullopt);
}

}  // namespace
}  // namespace e2e
