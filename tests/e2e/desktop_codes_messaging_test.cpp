// A contact added by an invitation code, through the desktop's commands, two profiles with
// their real workers and one real relay: the code's card names the issuer's request mailbox,
// and a text sent there reaches the issuer, whose periodic sync (not only a chat's first sync)
// publishes the keys the code promised. A second code of the same person is the same contact.
#include <gtest/gtest.h>

#include "app_lib/contacts/contact_links.h"
#include "app_lib/contacts/invite_commands.h"
#include "app_lib/contacts/trust_commands.h"
#include "app_lib/conversations/chat_list.h"
#include "app_lib/conversations/mail_sync.h"
#include "desktop_people.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/chats.h"

namespace e2e {
namespace {

using app_lib::WorkerEvent;

class DesktopCodes : public DesktopPeople {
 protected:
  void SetUp() override {
    DesktopPeople::SetUp();
    alice_ = &open("alice", 3);
    bob_ = &open("bob", 5);
  }

  // `by` adds `of` by a fresh code of `of`'s, as the page does.
  app_lib::AddedContactView add_by_code(DesktopSide& of, DesktopSide& by) {
    auto issued = app_lib::issue_invite(*of.state);
    EXPECT_TRUE(issued.has_value()) << issued.error();
    if (!issued) return {};
    auto link = app_lib::resolve_invite(*by.state, issued->code);
    EXPECT_TRUE(link.has_value()) << link.error();
    if (!link) return {};
    auto added = app_lib::add_contact_from_invite(*by.state, *link);
    EXPECT_TRUE(added.has_value()) << added.error();
    return added.value_or(app_lib::AddedContactView{});
  }

  // One sync_all of `side`, waited for.
  void sync(DesktopSide& side) {
    ASSERT_TRUE(app_lib::sync_all(side.app).has_value());
    auto synced = side.wait_for_sync();
    ASSERT_TRUE(synced);
  }

  DesktopSide* alice_ = nullptr;
  DesktopSide* bob_ = nullptr;
};

TEST_F(DesktopCodes, ATextToAContactAddedByCodeReachesTheIssuer) {
  const app_lib::AddedContactView added = add_by_code(*alice_, *bob_);
  ASSERT_EQ(added.pin, "pinned");
  // The issuer's ordinary sync round is all it runs; no screen opens a chat of its own.
  sync(*alice_);

  const std::string chat = MUST(app_lib::open_chat(*bob_->state, added.mailbox, added.mailbox));
  ASSERT_TRUE(bob_->send_text(chat, "по коду").has_value());
  auto status = bob_->wait_for([](const WorkerEvent& e) { return e.kind == "send"; });
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->ok) << status->code << " " << status->detail;

  sync(*alice_);
  const messenger_store::ChatThreadRow request = request_thread(*alice_, bob_->mailbox);
  const auto received = history(*alice_, request.chat_id);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, "по коду");

  // The answer goes back in the session the code's keys made: it comes into the chat with the
  // contact the code made, not as a request from a second identity.
  ASSERT_TRUE(app_lib::accept_contact(*alice_->state, request.contact_id).has_value());
  ASSERT_TRUE(alice_->send_text(request.chat_id, "ответ по коду").has_value());
  auto answered = alice_->wait_for([](const WorkerEvent& e) { return e.kind == "send"; });
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->ok) << answered->code << " " << answered->detail;
  sync(*alice_);  // the receipt held back while the request was open
  sync(*bob_);
  const auto on_bob = history(*bob_, chat);
  ASSERT_EQ(on_bob.size(), 2u);
  EXPECT_EQ(on_bob[0].status, "Acked");
  EXPECT_EQ(on_bob[1].body, "ответ по коду");
  EXPECT_EQ(MUST(messenger_store::list_chat_threads(store_of(*bob_->state->lock()->db))).size(),
            1u);
}

// Before the issuer's next round its relay holds no bundle for the request mailbox: the text
// waits for the recipient's key (not "Not sent"), and leaves by itself once the keys are there.
TEST_F(DesktopCodes, ATextBeforeTheIssuerPublishedWaitsForItsKey) {
  const app_lib::AddedContactView added = add_by_code(*alice_, *bob_);
  const std::string chat = MUST(app_lib::open_chat(*bob_->state, added.mailbox, added.mailbox));
  ASSERT_TRUE(bob_->send_text(chat, "подожду").has_value());
  auto status = bob_->wait_for([](const WorkerEvent& e) { return e.kind == "send"; });
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->ok) << status->code << " " << status->detail;
  EXPECT_EQ(status->detail, "Sending");

  sync(*alice_);
  sync(*bob_);
  sync(*alice_);
  const auto received = history(*alice_, request_thread(*alice_, bob_->mailbox).chat_id);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, "подожду");
}

TEST_F(DesktopCodes, ASecondCodeOfOnePersonIsTheContactAlreadyKnown) {
  const app_lib::AddedContactView first = add_by_code(*alice_, *bob_);
  ASSERT_EQ(first.pin, "pinned");
  const app_lib::AddedContactView second = add_by_code(*alice_, *bob_);
  EXPECT_EQ(second.pin, "known");
  EXPECT_EQ(second.mailbox, first.mailbox);
}

}  // namespace
}  // namespace e2e
