// Application messages between real profiles in one MLS group: sending returns the other
// members' mailboxes once each, receiving gives the text back and saves the moved ratchet, and
// the raw header tests, commits, proposals and short frames on the receive path.
#include "messenger_app/mls/app_messages.h"

#include <gtest/gtest.h>

#include "messenger_app/messaging/padded_frame.h"
#include "messenger_store/group_keys.h"
#include "profile.h"

namespace messenger_app::mls {
namespace {

using testing::Profile;

class MlsAppMessages : public ::testing::Test {
 protected:
  MlsAppMessages() {
    gid_hex_ = MUST(mls_create_group(alice_.db(), "team", {})).gid_hex;
    gid_ = MUST(base::from_hex(gid_hex_));
    admit(bob_, "mbx-bob");
  }

  // `p` joins the group through a key package and the Welcome queued for it; the commit items
  // for the members before it.
  std::vector<OutgoingItem> admit(Profile& p, std::string_view mailbox) {
    testing::Added added =
        testing::add_member(alice_.db(), gid_hex_, testing::answer_kp_request(p.db(), gid_),
                            {std::string(mailbox), std::string(mailbox)});
    testing::from_owner(p.db(), added.welcome.payload, "mbx-alice");
    MUST(drop_out(alice_.db()));
    return added.commits;
  }

  // The MLS message of a payload that `mls_send_app` built.
  base::Bytes message_of(const AppSend& sent) {
    auto parsed = parse_app(sent.payload);
    EXPECT_TRUE(parsed && parsed->gid == gid_);
    return parsed ? parsed->message : base::Bytes{};
  }

  Profile alice_{"mbx-alice"};
  Profile bob_{"mbx-bob"};
  std::string gid_hex_;
  base::Bytes gid_;
};

TEST_F(MlsAppMessages, TextsTravelBothWays) {
  AppSend sent = MUST(mls_send_app(alice_.db(), gid_hex_, "hello bob"));
  EXPECT_EQ(sent.recipients, std::vector<std::string>{"mbx-bob"});
  const std::string before = *bob_.text(messenger_store::kMlsStoreKey);
  EXPECT_EQ(MUST(mls_recv_app(bob_.db(), gid_, message_of(sent))), "hello bob");
  EXPECT_NE(*bob_.text(messenger_store::kMlsStoreKey), before) << "the receiving ratchet is saved";

  // The empty text travels in a 1,024-byte frame and comes back empty.
  EXPECT_EQ(messaging::pad_to_bucket({}).size(), 1024u);
  AppSend reply = MUST(mls_send_app(bob_.db(), gid_hex_, ""));
  EXPECT_EQ(reply.recipients, std::vector<std::string>{"mbx-alice"});
  EXPECT_EQ(MUST(mls_recv_app(alice_.db(), gid_, message_of(reply))), "");

  // A message already read is refused and, in the caller's rolled-back transaction, changes
  // nothing.
  auto tx = MUST(alice_.db().immediate_tx());
  auto again = mls_recv_app(alice_.db(), gid_, message_of(reply));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("MLS validation: ")) << again.error();
}

TEST_F(MlsAppMessages, MembersAreListedOncePerMailbox) {
  Profile bob_laptop("mbx-bob");
  std::vector<OutgoingItem> commits = admit(bob_laptop, "mbx-bob");
  ASSERT_EQ(commits.size(), 1u);
  testing::from_owner(bob_.db(), commits[0].payload, "mbx-alice");
  Profile carol("mbx-carol");
  commits = admit(carol, "mbx-carol");
  ASSERT_EQ(commits.size(), 1u) << "one commit for the one listed mailbox";
  for (Profile* p : {&bob_, &bob_laptop})
    testing::from_owner(p->db(), commits[0].payload, "mbx-alice");
  AppSend sent = MUST(mls_send_app(alice_.db(), gid_hex_, "all"));
  EXPECT_EQ(sent.recipients, (std::vector<std::string>{"mbx-bob", "mbx-carol"}));
  for (Profile* p : {&bob_, &bob_laptop, &carol}) {
    EXPECT_EQ(MUST(mls_recv_app(p->db(), gid_, message_of(sent))), "all");
  }
}

TEST_F(MlsAppMessages, AGroupOfOneHasNoRecipients) {
  Profile solo("mbx-solo");
  std::string gid = MUST(mls_create_group(solo.db(), "alone", {})).gid_hex;
  EXPECT_TRUE(MUST(mls_send_app(solo.db(), gid, "echo")).recipients.empty());
}

TEST_F(MlsAppMessages, UnknownGroups) {
  EXPECT_EQ(mls_send_app(alice_.db(), "00", "x").error(), "group not found");
  EXPECT_EQ(mls_recv_app(bob_.db(), base::Bytes{0}, base::Bytes{0, 1, 0, 2}).error(),
            "group not found");
}

TEST_F(MlsAppMessages, HeaderTestsComeFirst) {
  struct Case {
    base::Bytes message;
    const char* error;  // the whole text, or its beginning when it ends in ": "
  } cases[] = {
      {{}, "truncated MLS header"},
      {{0x00}, "truncated MLS header"},
      {{0x00, 0x01, 0x00}, "truncated MLS header"},
      {{0x00, 0x02, 0x00, 0x02}, "not an MLS 1.0 protocol message"},
      {{0x00, 0x01, 0x00, 0x03}, "not an MLS 1.0 protocol message"},
      {{0x00, 0x01, 0x00, 0x05, 0xff}, "not an MLS 1.0 protocol message"},
      {{0x00, 0x01, 0x00, 0x02, 0xff}, "msg decode: "},
      {{0x00, 0x01, 0x00, 0x01}, "msg decode: "},
  };
  const std::string before = *bob_.text(messenger_store::kMlsStoreKey);
  for (const auto& c : cases) {
    auto received = mls_recv_app(bob_.db(), gid_, c.message);
    ASSERT_FALSE(received);
    std::string_view want = c.error;
    if (want.ends_with(": ")) {
      EXPECT_TRUE(received.error().starts_with(want)) << received.error();
    } else {
      EXPECT_EQ(received.error(), want);
    }
  }
  EXPECT_EQ(*bob_.text(messenger_store::kMlsStoreKey), before) << "a refused message is not saved";
}

TEST_F(MlsAppMessages, CommitsAreRefusedAndProposalsIgnored) {
  Profile carol("mbx-carol");
  std::vector<OutgoingItem> commits = admit(carol, "mbx-carol");
  ASSERT_EQ(commits.size(), 1u);
  const base::Bytes commit =
      std::get<MlsCtrl::Commit>(parse_ctrl(commits[0].payload)->value).commit;
  EXPECT_EQ(mls_recv_app(bob_.db(), gid_, commit).error(),
            "membership commit refused on application path");

  // A proposal of the new epoch from carol reads as nothing at alice.
  ProviderState provider = MUST(load_account(carol.db()));
  auto group = load_group(*provider, gid_);
  ASSERT_TRUE(group);
  base::Bytes proposal = MUST(group->propose_remove(0));
  EXPECT_EQ(MUST(mls_recv_app(alice_.db(), gid_, proposal)), std::nullopt);
}

TEST_F(MlsAppMessages, FrameShorterThanItsLengthIsDroppedButSaved) {
  ProviderState provider = MUST(load_account(alice_.db()));
  MlsIdentity identity = MUST(ensure_identity(alice_.db(), *provider, self_name(alice_.db())));
  auto group = load_group(*provider, gid_);
  ASSERT_TRUE(group);
  base::Bytes message = MUST(encrypt(*provider, identity, *group, base::Bytes{0, 0, 0, 9, 'x'}));
  MUST(save_account(alice_.db(), *provider));

  const std::string before = *bob_.text(messenger_store::kMlsStoreKey);
  EXPECT_EQ(MUST(mls_recv_app(bob_.db(), gid_, message)), std::nullopt);
  EXPECT_NE(*bob_.text(messenger_store::kMlsStoreKey), before);

  // Invalid UTF-8 is replaced rather than refused.
  message = MUST(encrypt(*provider, identity, *group, base::Bytes{0, 0, 0, 2, 'a', 0xff, 7}));
  EXPECT_EQ(MUST(mls_recv_app(bob_.db(), gid_, message)), "a\xEF\xBF\xBD");
}

TEST_F(MlsAppMessages, SignerMustBeEd25519) {
  ProviderState provider = MUST(load_account(alice_.db()));
  MlsIdentity identity = MUST(ensure_identity(alice_.db(), *provider, self_name(alice_.db())));
  identity.signature_key.pop_back();
  auto group = load_group(*provider, gid_);
  ASSERT_TRUE(group);
  EXPECT_EQ(encrypt(*provider, identity, *group, base::Bytes{1}).error(),
            "MLS requires an Ed25519 signature key");
}

}  // namespace
}  // namespace messenger_app::mls
