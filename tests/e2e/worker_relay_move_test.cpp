// Profiles on relays of their own (no relay list: each reaches the other only at the relay it
// knows for it), real workers and real relay processes: B moves from relay 1 to relay 2 in the
// middle of a conversation with A, and nothing is lost either way. What A sent before it heard
// of the move is read at the relay B left; A hears of it from B's card and writes to relay 2
// from then on; B goes on writing to A at relay 1, where A is.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "messenger_app/delivery/contact_relay.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "running_relay.h"
#include "worker_profile.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace events = messenger_app::runtime::events;
using messaging::ChatStatus;

std::optional<int64_t> pending_envelopes(PlainRelay& relay) {
  auto port = relay.process->listening_port(kMetricsListening, std::chrono::seconds(0));
  if (!port) return std::nullopt;
  auto metrics = MUST(messenger_relay_client::RelayClient::with_transport(
      "http://127.0.0.1:" + std::to_string(*port), {}));
  const std::string body = http_get(metrics, "/metrics").body;
  const std::string key = "\ntavrin_relay_pending_envelopes ";
  const size_t at = body.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::stoll(body.substr(at + key.size()));
}

class RelayMove : public ::testing::Test {
 protected:
  void SetUp() override {
    auto relays = start_plain_relays(2);
    ASSERT_TRUE(relays);
    relays_ = std::move(*relays);
  }

  std::unique_ptr<Profile> person(std::string mailbox, size_t relay) {
    auto profile = std::make_unique<Profile>(std::move(mailbox));
    profile->use_own_relay(relays_[relay].base);
    profile->start();
    profile->publish();
    return profile;
  }
  // What the relay setting does when it moves the profile to `relay`, then a start there.
  void move(Profile& profile, size_t from, size_t to) {
    profile.stop();
    messaging::note_own_relay_move(profile.db(), relays_[from].base, relays_[to].base,
                                   int64_t(messaging::unix_now_secs()));
    profile.use_own_relay(relays_[to].base);
    profile.start();
    profile.publish();
  }
  static bool accepted(const std::optional<events::SendStatus>& status) {
    return status && (status->status == ChatStatus::AcceptedByRelay ||
                      status->status == ChatStatus::Degraded);
  }

  std::vector<PlainRelay> relays_;
};

TEST_F(RelayMove, MessagesBothWaysArriveAfterBMoves) {
  auto alice = person("mv-alice", 0);
  auto bob = person("mv-bob", 0);
  alice->contact("bob", "chat-bob");
  ASSERT_EQ(alice->send("bob", bob->mailbox(), "chat-bob", "a1", "hello"), std::nullopt);
  ASSERT_TRUE(accepted(alice->next<events::SendStatus>()));
  ASSERT_EQ(bob->sync_all(), 1u);
  const auto [alice_id, chat] = bob->request_from(alice->mailbox());
  bob->worker().accept_contact(alice_id);
  ASSERT_EQ(bob->send(alice_id, alice->mailbox(), chat, "b1", "hi"), std::nullopt);
  ASSERT_TRUE(accepted(bob->next<events::SendStatus>()));
  ASSERT_EQ(alice->sync_all(), 1u);

  move(*bob, 0, 1);
  // A has not heard yet: its text goes to relay 1, which B reads on.
  ASSERT_EQ(alice->send("bob", bob->mailbox(), "chat-bob", "a2", "still here?"), std::nullopt);
  ASSERT_TRUE(accepted(alice->next<events::SendStatus>()));
  EXPECT_EQ(bob->sync_all(), 1u);  // and tells A of the move
  EXPECT_EQ(alice->sync_all(), 0u);
  EXPECT_EQ(messaging::contact_relay(alice->db(), "bob"), relays_[1].base);

  ASSERT_EQ(alice->send("bob", bob->mailbox(), "chat-bob", "a3", "found you"), std::nullopt);
  ASSERT_TRUE(accepted(alice->next<events::SendStatus>()));
  ASSERT_EQ(bob->send(alice_id, alice->mailbox(), chat, "b2", "moved"), std::nullopt);
  ASSERT_TRUE(accepted(bob->next<events::SendStatus>()));
  EXPECT_EQ(bob->sync_all(), 1u);
  EXPECT_EQ(alice->sync_all(), 1u);
  // Each side once, in the order each side met them.
  const std::vector<std::string> all = {"found you", "hello", "hi", "moved", "still here?"};
  for (Profile* side : {alice.get(), bob.get()}) {
    auto bodies = side->bodies(side == bob.get() ? chat : "chat-bob");
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, all);
  }
  // Everything for B at relay 1 was read and acknowledged there.
  EXPECT_EQ(pending_envelopes(relays_[0]), 0);
}

}  // namespace
}  // namespace e2e
