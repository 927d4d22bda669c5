// Group creation on real profile databases, and the raw-byte tests of key packages and
// Welcomes received from peers.
#include "messenger_app/mls/group_creation.h"

#include <gtest/gtest.h>

#include "messenger_app/messaging/envelope_id.h"
#include "profile.h"

namespace messenger_app::mls {
namespace {

using testing::Profile;

// Creates groups on real profile databases and reads back what one call leaves there: group state,
// metadata, index entry and queued requests, which are stored together or not at all. The other
// half feeds bytes to the two checks on input from peers, one for whole key packages and one for
// the first bytes of a Welcome. For key packages bob makes the bytes and alice checks them, so
// nothing in her database can help them pass. The tables also fix the order of the tests, since an
// input with two faults must give the error of the earlier one.
TEST(MlsGroupCreation, OwnerStateMetadataAndRequests) {
  Profile p("mbx-alice");
  // bob is listed twice on purpose: invitees are not merged, so three requests and three invited
  // entries are expected.
  const std::vector<MlsInvitee> invitees = {
      {"bob", "mbx-bob"}, {"carol", "mbx-carol"}, {"bob", "mbx-bob"}};
  CreatedGroup created = MUST(mls_create_group(p.db(), "team", invitees));
  // 32 hex digits are a 16-byte group id.
  ASSERT_EQ(created.gid_hex.size(), 32u);
  const base::Bytes gid = MUST(base::from_hex(created.gid_hex));

  const base::Bytes request = ctrl_plaintext({MlsCtrl::KpRequest{gid, "team"}});
  ASSERT_EQ(created.items.size(), 3u);
  for (size_t i = 0; i < invitees.size(); ++i) {
    EXPECT_EQ(created.items[i],
              (OutgoingItem{invitees[i].contact_id, invitees[i].mailbox, request}));
  }
  // The owner is recorded by mailbox and is not listed among the member mailboxes, which start
  // empty.
  EXPECT_EQ(load_meta(p.db(), created.gid_hex),
            (MlsGroupMeta{"team", true, gid, invitees, {}, "mbx-alice"}));
  EXPECT_EQ(list_mls_groups(p.db()), (std::vector<MlsGroupRow>{{created.gid_hex, "team", true}}));
  // The requests wait in the profile's outbox, written with the group they belong to: a program
  // that ends before they went out sends them after its restart.
  EXPECT_EQ(MUST(queued_out(p.db())), created.items);

  // Loaded from the database again, so the checks below see the saved state and not what the call
  // held in memory.
  ProviderState provider = MUST(load_account(p.db()));
  auto group = load_group(*provider, gid);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->epoch(), 0u);
  ASSERT_EQ(group->members().size(), 1u);
  EXPECT_EQ(base::as_text(group->members()[0].credential.identity), "mbx-alice");

  // A second group of the same name has another id; the index keeps both.
  CreatedGroup second = MUST(mls_create_group(p.db(), "team", {}));
  EXPECT_NE(second.gid_hex, created.gid_hex);
  EXPECT_TRUE(second.items.empty());
  EXPECT_EQ(list_mls_groups(p.db()).size(), 2u);
  // A group without invitees queues nothing, and the first group's requests are still waiting.
  EXPECT_EQ(MUST(queued_out(p.db())), created.items);
}

TEST(MlsGroupCreation, AGroupWhoseRequestsCannotBeQueuedIsNotCreated) {
  Profile p("mbx-alice");
  // Makes just the outbox insert fail, so the creation breaks at queueing. A TEMP trigger belongs
  // to this connection and disappears with it.
  MUST(p.db().connection().execute(
      "CREATE TEMP TRIGGER refuse_outbox BEFORE INSERT ON security_state WHEN NEW.key LIKE "
      "'mlsout:%' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  EXPECT_FALSE(mls_create_group(p.db(), "team", std::vector<MlsInvitee>{{"bob", "mbx-bob"}}));
  EXPECT_TRUE(list_mls_groups(p.db()).empty());
}

TEST(MlsGroupCreation, WithoutOwnMailboxTheOwnerIsSelf) {
  Profile p;
  CreatedGroup created = MUST(mls_create_group(p.db(), "g", {}));
  // A profile without a mailbox still needs a name for its own membership.
  EXPECT_EQ(load_meta(p.db(), created.gid_hex).owner_mailbox, "self");
}

TEST(MlsGroupCreation, NonEd25519IdentityIsRefusedFirst) {
  Profile p;
  ProviderState provider = MUST(load_account(p.db()));
  MlsIdentity identity = MUST(ensure_identity(p.db(), *provider, base::as_bytes("self")));
  // One byte too many gives the key a wrong length for Ed25519; the rest of the identity stays
  // valid.
  identity.signature_key.push_back(0);
  EXPECT_EQ(create_group(*provider, identity).error(), "MLS requires an Ed25519 signature key");
  EXPECT_EQ(new_key_package(*provider, identity).error(), "MLS requires an Ed25519 signature key");
}

class MlsKeyPackages : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so `bob_` must stay above `kp_`, whose
  // initialiser uses his database.
  MlsKeyPackages() : kp_(testing::answer_kp_request(bob_.db())) {}
  base::Result<::mls::KeyPackage, MlsInputError> check(base::ByteView bytes) {
    ProviderState provider = MUST(load_account(alice_.db()));
    return validated_key_package(*provider, bytes);
  }
  Profile alice_{"mbx-alice"};
  Profile bob_{"mbx-bob"};
  base::Bytes kp_;
};

TEST_F(MlsKeyPackages, AnotherProfilesKeyPackagePasses) {
  auto checked = check(kp_);
  ASSERT_TRUE(checked) << display(checked.error());
  EXPECT_EQ(base::as_text(checked->leaf_node.credential.identity), "mbx-bob");
  EXPECT_EQ(base::ByteView(kp_).first(4).size(), 4u);
  // Joins two big-endian bytes into one number: 0x00 and 0x01 give 0 << 8 | 1 = 1. The shift binds
  // tighter than the or.
  EXPECT_EQ(kp_[0] << 8 | kp_[1], 1) << "version";
  EXPECT_EQ(kp_[2] << 8 | kp_[3], 1) << "cipher suite";
}

TEST_F(MlsKeyPackages, RawTestsInOrder) {
  // Replaces only the leading bytes of a valid key package, so a refusal can come from nothing but
  // the header. `head` must not be longer than the package.
  auto with_head = [&](std::initializer_list<uint8_t> head) {
    base::Bytes out = kp_;
    std::copy(head.begin(), head.end(), out.begin());
    return out;
  };
  base::Bytes trailing = kp_;
  trailing.push_back(0);
  // The suite is tested before the version: 0, 2, 0, 2 is wrong in both and reports the suite,
  // while 0, 2, 0, 1 reports the version. One extra byte after a complete package is refused too.
  struct Case {
    base::Bytes bytes;
    const char* error;
  } cases[] = {
      {{0, 1, 0}, "truncated MLS header"},
      {with_head({0, 1, 0, 2}), "MLS ciphersuite refused: 2"},
      {with_head({0, 2, 0, 1}), "unsupported KeyPackage version"},
      {with_head({0, 2, 0, 2}), "MLS ciphersuite refused: 2"},
      {{0, 1, 0, 1, 0x40}, "kp decode: "},
      {trailing, "trailing KeyPackage bytes refused"},
  };
  for (const auto& c : cases) {
    auto checked = check(c.bytes);
    ASSERT_FALSE(checked) << c.error;
    std::string text = display(checked.error());
    if (std::string_view(c.error).ends_with(": ")) {
      EXPECT_TRUE(text.starts_with(c.error)) << text;
    } else {
      EXPECT_EQ(text, c.error);
    }
  }
}

TEST_F(MlsKeyPackages, ExpiredOrForgedKeyPackagesFailVerification) {
  ProviderState provider = MUST(load_account(bob_.db()));
  MlsIdentity identity = MUST(ensure_identity(bob_.db(), *provider, self_name(bob_.db())));
  const uint64_t long_ago = messaging::unix_now_secs() - 85 * 86'400;
  // Signed with bob's real key, so the signature holds and only the lifetime, counted from 85 days
  // ago, has run out.
  base::Bytes expired =
      ::mls::create_key_package(*provider, identity.credential, identity.key_pair, long_ago)
          .encoded();
  base::Bytes forged = kp_;
  forged.back() ^= 1;  // in the signature
  for (const auto& bytes : {expired, forged}) {
    auto checked = check(bytes);
    ASSERT_FALSE(checked);
    // The kind shows that both packages decoded and failed in verification, not earlier.
    EXPECT_EQ(checked.error().kind, MlsInputError::Kind::KeyPackageValidation);
    EXPECT_TRUE(display(checked.error()).starts_with("MLS KeyPackage validation: "));
  }
}

TEST(MlsWelcomeHeader, RawTests) {
  // The header is tested two bytes at a time: 0, 1, 0, 2 is already refused for its type although
  // the suite is missing, while 0, 1, 0, 3, 0 has the right type and counts as truncated. The last
  // row passes without a body, as only the header is looked at here.
  struct Case {
    base::Bytes bytes;
    const char* error;  // nullptr: passes
  } cases[] = {
      {{}, "truncated MLS header"},
      {{0x00}, "truncated MLS header"},
      {{0x00, 0x02, 0x00, 0x03, 0x00, 0x01}, "not an MLS 1.0 Welcome"},
      {{0x00, 0x01, 0x00}, "truncated MLS header"},
      {{0x00, 0x01, 0x00, 0x02}, "not an MLS 1.0 Welcome"},
      {{0x00, 0x01, 0x00, 0x03, 0x00}, "truncated MLS header"},
      {{0x00, 0x01, 0x00, 0x03, 0x00, 0x02}, "MLS ciphersuite refused: 2"},
      {{0x00, 0x01, 0x00, 0x03, 0x00, 0x01}, nullptr},
  };
  for (const auto& c : cases) {
    auto checked = ensure_welcome_header(c.bytes);
    if (!c.error) {
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked) << c.error;
      EXPECT_EQ(display(checked.error()), c.error);
    }
  }
}

}  // namespace
}  // namespace messenger_app::mls
