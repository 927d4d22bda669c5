// One-to-one messaging through the desktop's commands: two profiles, each unlocked with its
// real messaging worker, and a real relay process on loopback. A's send_message answers null
// and A's event poll reports the send; B's sync_all fetches the text into B's history as a
// contact request; once B accepts it, B's next sync sends the delivery receipt and A's next
// sync_all takes it, after which A's history shows the text "Acked" (the worker reports no event
// for a receipt). Every event is handed out once.
#include <gtest/gtest.h>

#include "app_lib/contacts/trust_commands.h"
#include "app_lib/conversations/chat_list.h"
#include "app_lib/conversations/mail_sync.h"
#include "desktop_people.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/contacts.h"

namespace e2e {
namespace {

using app_lib::WorkerEvent;

class DesktopMessaging : public DesktopPeople {
 protected:
  void SetUp() override {
    DesktopPeople::SetUp();
    alice_ = &open("alice", 3);
    bob_ = &open("bob", 5);
  }

  DesktopSide* alice_ = nullptr;
  DesktopSide* bob_ = nullptr;
};

TEST_F(DesktopMessaging, ATextReachesBAndItsReceiptComesBack) {
  ASSERT_EQ(MUST(app_lib::open_chat(*alice_->state, "bob", bob_->mailbox)), "bob");
  auto sent = alice_->send_text("bob", "привет, Боб");
  ASSERT_TRUE(sent.has_value()) << sent.error();
  auto status = alice_->wait_for([](const WorkerEvent& e) { return e.kind == "send"; });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->chat_id, "bob");
  EXPECT_TRUE(status->ok) << status->detail << " " << status->code;
  EXPECT_TRUE(status->detail == "AcceptedByRelay" || status->detail == "Degraded")
      << status->detail;

  ASSERT_TRUE(app_lib::sync_all(bob_->app).has_value());
  auto fetched = bob_->wait_for_sync();
  ASSERT_TRUE(fetched);
  EXPECT_TRUE(fetched->ok) << fetched->detail;
  EXPECT_EQ(fetched->count, 1u);
  const messenger_store::ChatThreadRow request = request_thread(*bob_, alice_->mailbox);
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_trust(store_of(*bob_->state->lock()->db),
                                                           request.contact_id)),
            "PendingInbound");
  const auto received = history(*bob_, request.chat_id);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].direction, "in");
  EXPECT_EQ(received[0].status, "Fetched");
  EXPECT_EQ(received[0].body, "привет, Боб");

  // B takes the request, which is in the store by the time the command answers, so the list the
  // page reads next shows it; his next sync sends the receipt he held back until then.
  ASSERT_TRUE(app_lib::accept_contact(*bob_->state, request.contact_id).has_value());
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_trust(store_of(*bob_->state->lock()->db),
                                                           request.contact_id)),
            "Unverified");
  ASSERT_TRUE(app_lib::sync_all(bob_->app).has_value());
  ASSERT_TRUE(bob_->wait_for_sync());

  ASSERT_TRUE(app_lib::sync_all(alice_->app).has_value());
  auto receipt = alice_->wait_for_sync();
  ASSERT_TRUE(receipt);
  EXPECT_TRUE(receipt->ok) << receipt->detail;
  const auto own = history(*alice_, "bob");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].direction, "out");
  EXPECT_EQ(own[0].status, "Acked");
  EXPECT_EQ(own[0].body, "привет, Боб");

  // Each event once: nothing about the send came twice, and nothing is left.
  for (const WorkerEvent& event : alice_->seen) EXPECT_NE(event.kind, "send") << event.detail;
  EXPECT_TRUE(app_lib::poll_events(alice_->app).value().empty());
  EXPECT_TRUE(app_lib::poll_events(bob_->app).value().empty());
}

// Once both hold the other's key, both sides show one safety number: the sender's session
// was made from the recipient's bundle, the recipient's from the first message.
TEST_F(DesktopMessaging, BothSidesShowOneSafetyNumberAfterTheFirstExchange) {
  ASSERT_EQ(MUST(app_lib::open_chat(*alice_->state, "bob", bob_->mailbox)), "bob");
  ASSERT_TRUE(alice_->send_text("bob", "сверим номер").has_value());
  ASSERT_TRUE(alice_->wait_for([](const WorkerEvent& e) { return e.kind == "send"; }));
  ASSERT_TRUE(app_lib::sync_all(bob_->app).has_value());
  ASSERT_TRUE(bob_->wait_for_sync());
  const messenger_store::ChatThreadRow request = request_thread(*bob_, alice_->mailbox);
  ASSERT_TRUE(app_lib::accept_contact(*bob_->state, request.contact_id).has_value());
  ASSERT_TRUE(bob_->send_text(request.chat_id, "ответ").has_value());
  ASSERT_TRUE(bob_->wait_for([](const WorkerEvent& e) { return e.kind == "send"; }));

  auto on_alice = app_lib::safety_number(*alice_->state, "bob");
  ASSERT_TRUE(on_alice.has_value()) << on_alice.error();
  auto on_bob = app_lib::safety_number(*bob_->state, request.contact_id);
  ASSERT_TRUE(on_bob.has_value()) << on_bob.error();
  EXPECT_FALSE(on_alice->number.empty());
  EXPECT_EQ(on_bob->number, on_alice->number);

  // Without names, each names the other by the short form of the other's key: on B's side
  // Alice's label is the digits her request came under.
  auto bob_rows = MUST(app_lib::list_chats_in(*bob_->state->lock()));
  ASSERT_EQ(bob_rows.size(), 1u);
  EXPECT_EQ(bob_rows[0].key_label, request.contact_id.substr(std::string("inbox-").size(), 6));
  auto alice_rows = MUST(app_lib::list_chats_in(*alice_->state->lock()));
  ASSERT_EQ(alice_rows.size(), 1u);
  EXPECT_EQ(alice_rows[0].key_label.size(), 6u);
}

}  // namespace
}  // namespace e2e
