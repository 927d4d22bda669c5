// MLS membership between three real profiles over a real relay on loopback, every step as the
// messaging worker runs it: the owner A has one-to-one sessions with B and C; every control goes
// out of the sender's outbox as a raw one-to-one message, comes in through the poll round's
// decryption and dispatch, which applies it and queues what it owes; group messages go as one
// envelope per member and come in through the group sync. B and C join through KpRequest,
// KeyPackage, Welcome and Commit, the three talk, A removes C: B reads A's next message and C
// nothing of it, A still reads what B sent just before the commit, and C, told nothing, is not
// heard any more.
#include <gtest/gtest.h>

#include "mail_people.h"
#include "messenger_app/group_traffic/group_jobs.h"
#include "messenger_app/mls/app_messages.h"
#include "messenger_app/mls/broadcast.h"
#include "messenger_app/mls/group_creation.h"
#include "messenger_app/mls/group_meta.h"
#include "messenger_app/mls/member_removal.h"
#include "messenger_app/mls/outbox.h"
#include "messenger_app/one_to_one/raw_send.h"

namespace e2e {
namespace {

namespace mls = messenger_app::mls;

constexpr std::string_view kCarolMailbox = "mb-carol-000000000";

class MlsMembership : public MailSync {
 protected:
  void SetUp() override {
    MailSync::SetUp();
    carol_.publish(endpoints_);
    alice_.contact("carol", "Unverified");
    alice_.thread("chat-carol", "carol", "Unverified");
    befriend(bob_, "bob", kBobMailbox, kAliceChat);
    befriend(carol_, "carol", kCarolMailbox, "chat-carol");
  }

  // A's first text becomes the invitee's contact request, which it accepts and answers.
  void befriend(Person& invitee, std::string_view contact, std::string_view mailbox,
                std::string_view chat) {
    ASSERT_TRUE(alice_.send(contact, mailbox, chat, "hi-" + std::string(contact), "hello"));
    ASSERT_TRUE(invitee.round());
    const auto [request, request_chat] = invitee.request();
    ASSERT_TRUE(messaging::accept_contact_request(invitee.db(), request));
    ASSERT_TRUE(invitee.send(request, kAliceMailbox, request_chat, "re", "hello alice"));
    ASSERT_TRUE(alice_.round());
    alice_.blob("mb:" + std::string(contact), mailbox);
  }

  // The outbox sent as the worker drains it after a sync.
  void drain(Person& p) {
    const mls::SendItem send = [&](const mls::OutgoingItem& item, std::stop_token stop) {
      auto sent = messaging::cached_send_olm_raw(p.db(), p.history_key(), p.transport,
                                                 item.contact_id, item.mailbox, item.payload, stop);
      return sent && (*sent == ChatStatus::AcceptedByRelay || *sent == ChatStatus::Degraded);
    };
    EXPECT_EQ(MUST(mls::drain_out_for(p.db(), send)).kept, 0u);
  }

  // The one-to-one round (controls applied), the drain, then the group sync; the texts of the
  // group's chat.
  std::vector<std::string> sync(Person& p) {
    auto round = p.round();
    EXPECT_TRUE(round && round->account.result);
    drain(p);
    const messaging::InboundHandlers handlers = messaging::poll_handlers();
    auto synced = messenger_app::groups::cached_group_sync({.db = p.db(),
                                                            .history_key = p.history_key(),
                                                            .transport = p.transport,
                                                            .attachments_dir = p.dir() / "media"},
                                                           handlers, p.mailbox(), p.owner_token());
    EXPECT_TRUE(synced) << messaging::debug(synced.error());
    std::vector<std::string> texts;
    for (const auto& row : MUST(store::list_chat_messages(p.db(), chat_id_)))
      texts.push_back(row.direction + " " + p.history_text(row.encrypted_body_blob));
    return texts;
  }

  // `text` to the group through the broadcast, also to `extra` mailboxes; the recipients.
  std::vector<std::string> say(Person& p, std::string_view text,
                               std::vector<std::string> extra = {}) {
    mls::AppSend sent = MUST(mls::mls_send_app(p.db(), gid_hex_, text));
    std::vector<std::string> to = sent.recipients;
    to.insert(to.end(), extra.begin(), extra.end());
    auto status = mls::cached_mls_broadcast(p.db(), bases_[0], p.transport, sent.payload, to);
    EXPECT_TRUE(status) << messaging::debug(status.error());
    return sent.recipients;
  }

  uint64_t epoch_of(Person& p) {
    mls::ProviderState provider = MUST(mls::load_account(p.db()));
    auto group = mls::load_group(*provider, MUST(base::from_hex(gid_hex_)));
    return group ? group->epoch() : ~uint64_t(0);
  }

  Person carol_{kCarolMailbox};
  std::string gid_hex_;
  std::string chat_id_;
};

TEST_F(MlsMembership, TwoJoinTheThreeTalkAndTheOwnerRemovesOne) {
  mls::CreatedGroup created = MUST(mls::mls_create_group(
      alice_.db(), "team",
      {{{"bob", std::string(kBobMailbox)}, {"carol", std::string(kCarolMailbox)}}}));
  gid_hex_ = created.gid_hex;
  chat_id_ = "mls:" + gid_hex_;
  MUST(mls::push_out(alice_.db(), created.items));
  drain(alice_);

  // KpRequest and KeyPackage; the Welcome for B, then a commit for B and the Welcome for C.
  sync(bob_);
  sync(carol_);
  sync(alice_);
  EXPECT_EQ(mls::load_meta(alice_.db(), gid_hex_).member_mailboxes,
            (std::vector<std::string>{std::string(kBobMailbox), std::string(kCarolMailbox)}));
  sync(bob_);
  sync(carol_);
  for (Person* p : {&alice_, &bob_, &carol_}) EXPECT_EQ(epoch_of(*p), 2u) << p->mailbox();
  EXPECT_EQ(mls::load_meta(carol_.db(), gid_hex_).owner_mailbox, kAliceMailbox);
  EXPECT_EQ(mls::load_meta(bob_.db(), gid_hex_).name, "team");

  say(alice_, "hello both");
  say(bob_, "hi from bob");
  say(carol_, "hi from carol");
  EXPECT_EQ(sync(alice_), (std::vector<std::string>{"in hi from bob", "in hi from carol"}));
  EXPECT_EQ(sync(bob_), (std::vector<std::string>{"in hello both", "in hi from carol"}));
  EXPECT_EQ(sync(carol_), (std::vector<std::string>{"in hello both", "in hi from bob"}));

  // B writes just before A removes C; C, told nothing, writes on.
  say(bob_, "just before");
  std::vector<mls::OutgoingItem> commits =
      MUST(mls::mls_remove_member(alice_.db(), gid_hex_, std::string(kCarolMailbox)));
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].mailbox, kBobMailbox);
  drain(alice_);
  say(carol_, "still here?");
  // A's next message goes to B; a copy in C's mailbox does C no good.
  EXPECT_EQ(say(alice_, "without carol", {std::string(kCarolMailbox)}),
            std::vector<std::string>{std::string(kBobMailbox)});

  EXPECT_EQ(sync(alice_),
            (std::vector<std::string>{"in hi from bob", "in hi from carol", "in just before"}));
  EXPECT_EQ(sync(bob_),
            (std::vector<std::string>{"in hello both", "in hi from carol", "in without carol"}));
  EXPECT_EQ(sync(carol_),
            (std::vector<std::string>{"in hello both", "in hi from bob", "in just before"}));
  EXPECT_EQ(epoch_of(alice_), 3u);
  EXPECT_EQ(epoch_of(bob_), 3u);
  EXPECT_EQ(epoch_of(carol_), 2u);
}

}  // namespace
}  // namespace e2e
