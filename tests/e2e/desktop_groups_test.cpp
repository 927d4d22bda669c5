// A group through the desktop's commands: three profiles, each unlocked with its real messaging
// worker, and three real relay processes on loopback as every profile's swarm. The owner A has
// befriended B and C with a text each; A's create_group lists both, its rekey job sends them the
// group's snapshot; each member's group_sync takes the snapshot as a pending invite,
// accept_group_invite hands out the member's own chain; then each of the three writes a group text
// that the other two take with their next group sync, every row in its sender's chat as "out" and
// in the others' as "in" under its author's mailbox.
#include <gtest/gtest.h>

#include "app_lib/contacts/trust_commands.h"
#include "app_lib/conversations/chat_list.h"
#include "app_lib/conversations/group_creation.h"
#include "app_lib/conversations/group_messaging.h"
#include "app_lib/conversations/mail_sync.h"
#include "desktop_people.h"
#include "messenger_app/groups/group_state.h"

namespace e2e {
namespace {

class DesktopGroups : public DesktopPeople {
 protected:
  DesktopGroups() : DesktopPeople(3) {}

  void SetUp() override {
    DesktopPeople::SetUp();
    alice_ = &open("alice", 3);
    bob_ = &open("bob", 5);
    carol_ = &open("carol", 7);
    if (HasFatalFailure()) return;
    befriend(*bob_, "bob");
    befriend(*carol_, "carol");
  }

  // A's first text becomes the other's contact request, which it accepts and answers.
  void befriend(DesktopSide& other, const std::string& contact) {
    ASSERT_EQ(MUST(app_lib::open_chat(*alice_->state, contact, other.mailbox)), contact);
    ASSERT_TRUE(alice_->send_text(contact, "привет").has_value());
    expect_ok(*alice_, "send", contact);
    synced_all(other);
    const auto request = request_thread(other, alice_->mailbox);
    ASSERT_TRUE(app_lib::accept_contact(*other.state, request.contact_id).has_value());
    ASSERT_TRUE(other.send_text(request.chat_id, "привет, Алиса").has_value());
    expect_ok(other, "send", request.chat_id);
    synced_all(*alice_);
  }

  void synced_all(DesktopSide& side) {
    ASSERT_TRUE(app_lib::sync_all(side.app).has_value());
    expect_ok(side, "sync", "all");
  }
  // The next event of `kind` for `chat`, which must report success; its count.
  uint32_t expect_ok(DesktopSide& side, std::string_view kind, std::string_view chat) {
    auto event = side.wait_for(kind, chat);
    EXPECT_TRUE(event) << side.mailbox << ": no " << kind << " event for " << chat;
    if (!event) return 0;
    EXPECT_TRUE(event->ok) << side.mailbox << ": " << event->detail << " " << event->code;
    return event->count;
  }
  // The side's group sync; how many messages it stored.
  uint32_t group_synced(DesktopSide& side) {
    EXPECT_TRUE(app_lib::group_sync(side.app).has_value());
    return expect_ok(side, "sync", "groups");
  }
  // "direction author: body" of the group chat's rows, oldest first ("out: body" for the own).
  std::vector<std::string> group_texts(DesktopSide& side) {
    std::vector<std::string> out;
    for (const auto& row : history(side, messenger_app::groups::group_chat_id(group_id_)))
      out.push_back(row.direction + (row.author.empty() ? "" : " " + row.author) + ": " + row.body);
    return out;
  }

  DesktopSide* alice_ = nullptr;
  DesktopSide* bob_ = nullptr;
  DesktopSide* carol_ = nullptr;
  std::string group_id_;
};

TEST_F(DesktopGroups, TwoMembersAcceptTheInviteAndTheThreeExchangeTexts) {
  auto created = app_lib::create_group(*alice_->state, "Клуб", "bob, carol");
  ASSERT_TRUE(created.has_value()) << created.error();
  group_id_ = *created;
  const std::string chat = messenger_app::groups::group_chat_id(group_id_);
  expect_ok(*alice_, "sync", chat);  // the rekey: the snapshot out to both

  for (DesktopSide* member : {bob_, carol_}) {
    SCOPED_TRACE(member->mailbox);
    EXPECT_EQ(group_synced(*member), 0u);
    auto invites = app_lib::list_group_invites(member->app);
    ASSERT_TRUE(invites.has_value()) << invites.error();
    ASSERT_EQ(
        *invites,
        (std::vector<app_lib::GroupInvite>{{.group_id = group_id_, .name = "Клуб", .members = 3}}));
    ASSERT_TRUE(app_lib::accept_group_invite(*member->state, group_id_).has_value());
    expect_ok(*member, "sync", chat);  // its own chain out to the others
    EXPECT_TRUE(MUST(app_lib::list_group_invites(member->app)).empty());
  }
  EXPECT_EQ(group_synced(*alice_), 0u);

  // Each of the three writes once; the other two take it with their next group sync.
  const std::pair<DesktopSide*, std::string_view> texts[] = {
      {alice_, "всем привет"}, {bob_, "и тебе"}, {carol_, "и от меня"}};
  for (const auto& [sender, text] : texts) {
    SCOPED_TRACE(sender->mailbox);
    ASSERT_TRUE(app_lib::group_send(sender->state->session(), sender->state->open_identity(),
                                    group_id_, text)
                    .has_value());
    expect_ok(*sender, "send", chat);
    for (DesktopSide* side : {alice_, bob_, carol_}) {
      if (side == sender) continue;
      EXPECT_EQ(group_synced(*side), 1u) << side->mailbox;
    }
  }

  const std::string from_alice = "in " + alice_->mailbox + ": всем привет";
  const std::string from_bob = "in " + bob_->mailbox + ": и тебе";
  const std::string from_carol = "in " + carol_->mailbox + ": и от меня";
  EXPECT_EQ(group_texts(*alice_),
            (std::vector<std::string>{"out: всем привет", from_bob, from_carol}));
  EXPECT_EQ(group_texts(*bob_), (std::vector<std::string>{from_alice, "out: и тебе", from_carol}));
  EXPECT_EQ(group_texts(*carol_),
            (std::vector<std::string>{from_alice, from_bob, "out: и от меня"}));
}

}  // namespace
}  // namespace e2e
