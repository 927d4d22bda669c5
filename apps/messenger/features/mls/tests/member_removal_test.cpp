// The owner removing members on real profiles: the commit queued for every remaining invitee in
// the transaction that saves the new epoch and the metadata, the members following it, the
// removed member left behind and no longer heard, a message sent just before the commit still
// read, and the refusals, after which nothing has changed.
#include "messenger_app/mls/member_removal.h"

#include <gtest/gtest.h>

#include "group_fixture.h"

namespace messenger_app::mls {
namespace {

using testing::Profile;

class MlsRemoval : public testing::MlsGroupFixture {
 protected:
  MlsRemoval() {
    join("mbx-bob");
    join("mbx-carol");
  }
  std::optional<std::string> read(Profile& p, const AppSend& sent) {
    auto text = mls_recv_app(p.db(), gid_, parse_app(sent.payload)->message);
    if (!text) return "refused: " + text.error();
    return *text;
  }
};

TEST_F(MlsRemoval, TheRestFollowAndTheRemovedMemberIsLeftBehind) {
  testing::invite(alice_.db(), gid_hex_, {"dave", "mbx-dave"});  // invited, never joined
  AppSend just_before = MUST(mls_send_app(bob_.db(), gid_hex_, "sent before the removal"));

  std::vector<OutgoingItem> items = MUST(mls_remove_member(alice_.db(), gid_hex_, "mbx-carol"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].contact_id, "bob");
  EXPECT_EQ(items[1].contact_id, "dave");
  for (const OutgoingItem& item : items) EXPECT_EQ(item.payload, items[0].payload);
  auto commit = std::get<MlsCtrl::Commit>(ctrl_of(items[0]).value);
  EXPECT_EQ(commit.gid, gid_);
  EXPECT_EQ(MUST(queued_out(alice_.db())), items) << "queued with the change";
  const MlsGroupMeta meta = load_meta(alice_.db(), gid_hex_);
  EXPECT_EQ(meta.member_mailboxes, std::vector<std::string>{"mbx-bob"});
  EXPECT_EQ(meta.invited, (std::vector<MlsInvitee>{{"bob", "mbx-bob"}, {"dave", "mbx-dave"}}));
  EXPECT_EQ(epoch_of(alice_), 3u);

  deliver_ok(items[0], "mbx-alice");
  EXPECT_EQ(epoch_of(bob_), 3u);
  // An invitee that never joined refuses the commit on its side.
  EXPECT_EQ(deliver(items[1], "mbx-alice").error(), "membership commit from a non-owner refused");

  AppSend next = MUST(mls_send_app(alice_.db(), gid_hex_, "without carol"));
  EXPECT_EQ(next.recipients, std::vector<std::string>{"mbx-bob"});
  EXPECT_EQ(read(bob_, next), "without carol");
  EXPECT_TRUE(read(carol_, next)->starts_with("refused: MLS validation: ")) << *read(carol_, next);

  // The message bob sent in the epoch the commit ended is still read; carol, who goes on in
  // that epoch, is not heard any more.
  EXPECT_EQ(read(alice_, just_before), "sent before the removal");
  AppSend from_carol = MUST(mls_send_app(carol_.db(), gid_hex_, "still here?"));
  for (Profile* p : {&alice_, &bob_}) {
    EXPECT_TRUE(read(*p, from_carol)->starts_with("refused: MLS validation: "));
  }
}

TEST_F(MlsRemoval, Refusals) {
  testing::invite(alice_.db(), gid_hex_, {"dave", "mbx-dave"});
  struct Case {
    const char* what;
    Profile* by;
    std::string gid_hex;
    const char* mailbox;
    std::string_view error;
  } cases[] = {
      {"by a member", &bob_, gid_hex_, "mbx-carol", kOnlyOwnerRemoves},
      {"of a group without metadata", &alice_, "00ff", "mbx-carol", kOnlyOwnerRemoves},
      {"an invitee that never joined", &alice_, gid_hex_, "mbx-dave", kMemberNotFound},
      {"a mailbox in other letter case", &alice_, gid_hex_, "MBX-CAROL", kMemberNotFound},
  };
  for (const Case& c : cases) {
    const auto before = c.by->entries();
    auto removed = mls_remove_member(c.by->db(), c.gid_hex, c.mailbox);
    ASSERT_FALSE(removed) << c.what;
    EXPECT_EQ(removed.error(), c.error) << c.what;
    EXPECT_EQ(c.by->entries(), before) << c.what;
  }
  EXPECT_EQ(load_meta(alice_.db(), gid_hex_).invited.size(), 3u) << "the invitation stays";
}

TEST_F(MlsRemoval, AFailedMetadataSaveKeepsTheMemberAndQueuesNothing) {
  alice_.put(kGroupIndexKey, "not a list");
  const auto before = alice_.entries();
  ASSERT_FALSE(mls_remove_member(alice_.db(), gid_hex_, "mbx-carol"));
  EXPECT_EQ(alice_.entries(), before);
  EXPECT_EQ(epoch_of(alice_), 2u);
  EXPECT_TRUE(MUST(queued_out(alice_.db())).empty());
}

TEST_F(MlsRemoval, EveryListingGoesAndTwoRemovalsAreTwoEpochs) {
  MlsGroupMeta meta = load_meta(alice_.db(), gid_hex_);
  meta.invited.push_back({"carol-laptop", "mbx-carol"});
  meta.member_mailboxes.push_back("mbx-carol");
  MUST(save_meta(alice_.db(), gid_hex_, meta));
  Profile erin("mbx-erin");
  testing::invite(alice_.db(), gid_hex_, {"erin", "mbx-erin"});
  MlsCtrl request{MlsCtrl::KpRequest{gid_, "team"}};
  std::vector<OutgoingItem> answer =
      testing::handle_ctrl(erin.db(), ctrl_plaintext(request), "alice", "mbx-alice");
  std::vector<OutgoingItem> added =
      testing::handle_ctrl(alice_.db(), answer.at(0).payload, "erin", "mbx-erin");
  // Commits to bob and to carol's two listings, then erin's Welcome.
  ASSERT_EQ(added.size(), 4u);
  deliver_ok(added[0], "mbx-alice");
  deliver_ok(added[1], "mbx-alice");
  testing::from_owner(erin.db(), added[3].payload, "mbx-alice");
  MUST(drop_out(alice_.db()));

  std::vector<OutgoingItem> first = MUST(mls_remove_member(alice_.db(), gid_hex_, "mbx-carol"));
  meta = load_meta(alice_.db(), gid_hex_);
  EXPECT_EQ(meta.invited, (std::vector<MlsInvitee>{{"bob", "mbx-bob"}, {"erin", "mbx-erin"}}));
  EXPECT_EQ(meta.member_mailboxes, (std::vector<std::string>{"mbx-bob", "mbx-erin"}));
  std::vector<OutgoingItem> second = MUST(mls_remove_member(alice_.db(), gid_hex_, "mbx-erin"));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(epoch_of(alice_), 5u);

  // bob has to take them in order.
  EXPECT_TRUE(deliver(second[0], "mbx-alice").error().starts_with("MLS validation: "));
  deliver_ok(first[0], "mbx-alice");
  deliver_ok(second[0], "mbx-alice");
  EXPECT_EQ(epoch_of(bob_), 5u);
}

}  // namespace
}  // namespace messenger_app::mls
