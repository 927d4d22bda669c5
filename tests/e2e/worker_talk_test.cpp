// Profiles talking through their real messaging workers (every job arm over the program's
// services) and a real relay process on loopback: B publishes its keys, A sends, B's sync-all
// fetches and A's next one sees the delivery receipt, each sync reporting the rows it wrote, with
// two and with three profiles; and a call signal from A reaches B as an event.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "messenger_store/chats.h"
#include "running_relay.h"
#include "worker_profile.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace runtime = messenger_app::runtime;
namespace events = runtime::events;
using messaging::ChatStatus;
using runtime::UiEvent;

// The rows that the profile's syncs reported arriving in `chat`.
std::set<std::string> arrived_in(const Profile& profile, std::string_view chat) {
  std::set<std::string> ids;
  for (const UiEvent& event : profile.seen()) {
    const auto* rows = std::get_if<events::RowsArrived>(&event.kind);
    if (rows && rows->chat_id == chat)
      ids.insert(rows->message_ids.begin(), rows->message_ids.end());
  }
  return ids;
}

TEST_F(WorkersTalk, TextsReachBAndTheirReceiptsComeBack) {
  for (size_t senders : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(senders + 1) + " profiles");
    auto bob = person("mb-bob-" + std::to_string(senders));
    std::vector<std::unique_ptr<Profile>> people;
    for (size_t i = 0; i < senders; ++i) {
      people.push_back(person("mb-sender-" + std::to_string(senders) + "-" + std::to_string(i)));
      people.back()->contact("bob", "chat-bob");
    }
    for (size_t i = 0; i < senders; ++i) {
      Profile& sender = *people[i];
      const std::string id = "m" + std::to_string(i);
      ASSERT_EQ(sender.send("bob", bob->mailbox(), "chat-bob", id, "hello bob " + id),
                std::nullopt);
      auto status = sender.next<events::SendStatus>();
      ASSERT_TRUE(status);
      EXPECT_EQ(status->chat_id, "chat-bob");
      EXPECT_EQ(status->message_id, id);
      EXPECT_TRUE(status->status == ChatStatus::AcceptedByRelay ||
                  status->status == ChatStatus::Degraded)
          << messaging::name(status->status);
      EXPECT_EQ(sender.pending_sends(), 0u);  // the journal entry is settled
    }

    EXPECT_EQ(bob->sync_all(), senders);
    for (size_t i = 0; i < senders; ++i) {
      const auto [request, chat] = bob->request_from(people[i]->mailbox());
      const std::string id = "m" + std::to_string(i);
      EXPECT_EQ(bob->status_of(chat, id), "Fetched");
      EXPECT_EQ(bob->bodies(chat), std::vector<std::string>{"hello bob " + id});
      EXPECT_EQ(arrived_in(*bob, chat), std::set<std::string>{id});
      // B takes the request and answers; the receipt it owes goes along.
      bob->worker().accept_contact(request);
      ASSERT_EQ(bob->send(request, people[i]->mailbox(), chat, "r" + std::to_string(i), "hi"),
                std::nullopt);
      ASSERT_TRUE(bob->next<events::SendStatus>());
    }

    for (size_t i = 0; i < senders; ++i) {
      EXPECT_EQ(people[i]->sync_all(), 1u);
      EXPECT_EQ(people[i]->status_of("chat-bob", "m" + std::to_string(i)), "Acked");
      EXPECT_EQ(people[i]->status_of("chat-bob", "r" + std::to_string(i)), "Fetched");
      // The reply, and the text whose receipt came with it.
      EXPECT_EQ(arrived_in(*people[i], "chat-bob"),
                (std::set<std::string>{"m" + std::to_string(i), "r" + std::to_string(i)}));
      EXPECT_NE(people[i]->journal().find("RecipientAck"), std::string::npos);
    }
  }
}

TEST_F(WorkersTalk, ACallSignalFromAReachesBAsAnEvent) {
  auto bob = person("mb-bob");
  auto alice = person("mb-alice");
  const auto [request, chat] = first_request(*alice, *bob);
  bob->worker().accept_contact(request);

  alice->worker().call_send(alice->target(), "bob", "chat-bob", bob->mailbox(), alice->mailbox(),
                            "offer v=0");
  // A's next job runs once the signal is out; the signal itself gave A no event.
  alice->sync_all();
  for (const UiEvent& event : alice->seen())
    EXPECT_FALSE(std::holds_alternative<events::SyncFailed>(event.kind));

  bob->worker().sync_all(bob->target());
  auto signal = bob->next<events::CallSignal>();
  ASSERT_TRUE(signal);
  EXPECT_EQ(*signal, (events::CallSignal{chat, "offer v=0"}));
}

// B declines A's request; A, not told and not blocked, writes again. The new text comes in as a
// new request that holds only it, and the relay keeps nothing for B: every envelope A sent was
// opened and acknowledged.
TEST_F(WorkersTalk, ADeclinedSenderWhoWritesAgainIsANewRequest) {
  auto bob = person("mb-bob");
  auto alice = person("mb-alice");
  const auto [request, chat] = first_request(*alice, *bob);
  bob->worker().decline_contact(request);
  EXPECT_EQ(bob->sync_all(), 0u);  // after the decline, which ran first
  EXPECT_TRUE(MUST(messenger_store::list_chat_threads(bob->db())).empty());

  alice->sync_all();
  ASSERT_EQ(alice->send("bob", bob->mailbox(), "chat-bob", "m2", "still there?"), std::nullopt);
  ASSERT_TRUE(alice->next<events::SendStatus>());
  EXPECT_EQ(bob->sync_all(), 1u);
  const auto [again, again_chat] = bob->request_from(alice->mailbox());
  EXPECT_EQ(bob->bodies(again_chat), std::vector<std::string>{"still there?"});
  EXPECT_EQ(MUST(messenger_store::list_chat_threads(bob->db())).at(0).trust_state,
            "PendingInbound");

  auto metrics_port = relay_->process->listening_port(kMetricsListening, std::chrono::seconds(0));
  ASSERT_TRUE(metrics_port);
  auto metrics = MUST(messenger_relay_client::RelayClient::with_transport(
      "http://127.0.0.1:" + std::to_string(*metrics_port), {}));
  EXPECT_NE(http_get(metrics, "/metrics").body.find("\ntavrin_relay_pending_envelopes 0\n"),
            std::string::npos);
}

}  // namespace
}  // namespace e2e
