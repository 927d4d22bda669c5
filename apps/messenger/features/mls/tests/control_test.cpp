// The control handler on real profiles: invitees joining through KpRequest, KeyPackage, Welcome
// and Commit; the refusals of each control, after which state and metadata are as they were;
// and the invitee's bound on unanswered key packages.
#include "messenger_app/mls/control.h"

#include <gtest/gtest.h>

#include <span>

#include "group_fixture.h"

namespace messenger_app::mls {
namespace {

using testing::MlsGroupFixture;
using testing::Profile;

// Runs the control handler between real profiles, starting each test from a group that alice owns
// and whose requests to bob and carol are still undelivered. The tests feed the items one call
// returns into the next, so request, key package, Welcome and commit are the handler's own output,
// and their order matters because every addition moves the group on by one epoch. Refusals go
// through tables of payload, sender and expected error, checked against a snapshot of the
// profile's stored entries. Results are read back from the databases through the metadata, the
// epoch and the count of stored key packages.
size_t key_packages_in(Profile& p) {
  ProviderState provider = MUST(load_account(p.db()));
  size_t n = 0;
  for (const auto& [key, value] : provider->entries()) {
    // The bool adds 1 for an entry under the key package prefix and 0 for another, so the count
    // relies on the provider keeping this key naming.
    n += base::as_text(key).starts_with("mls1/key_package/");
  }
  return n;
}

// Only gives these tests their own suite name; the base constructor creates the group anew for
// each test.
class MlsControl : public MlsGroupFixture {};

// A control the profile must refuse, from (contact, mailbox): `error` is the whole text or, when
// it ends in ": ", its beginning.
struct Refusal {
  const char* what;
  base::Bytes payload;
  const char* contact;
  // Empty for a contact that has no stored mailbox.
  const char* mailbox;
  std::string_view error;
};

// The snapshot is taken once, before the first row, so anything a test wants stored must be saved
// before this call. An ASSERT failure leaves only this helper: the remaining rows are skipped, but
// the calling test goes on.
void expect_refused(Profile& p, std::span<const Refusal> refusals) {
  const auto before = p.entries();
  for (const Refusal& r : refusals) {
    auto handled = mls_handle_ctrl(p.db(), r.payload, r.contact, r.mailbox);
    ASSERT_FALSE(handled) << r.what;
    // A text ending in ": " pins the stage that refused and leaves the detail after it open.
    if (r.error.ends_with(": ")) {
      EXPECT_TRUE(handled.error().starts_with(r.error)) << r.what << ": " << handled.error();
    } else {
      EXPECT_EQ(handled.error(), r.error) << r.what;
    }
    EXPECT_EQ(p.entries(), before) << r.what << ": state and metadata unchanged";
  }
}

// Walks the group from epoch 0 to 2. Adding bob makes epoch 1 and adding carol makes epoch 2;
// whoever is already a member needs the commit, and whoever is new needs the Welcome.
TEST_F(MlsControl, InviteesJoinThroughRequestKeyPackageWelcomeAndCommit) {
  // bob answers with a key package for alice and records the group it was asked into.
  std::vector<OutgoingItem> answer = deliver_ok(requests_[0], "mbx-alice");
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].contact_id, "alice");
  EXPECT_EQ(answer[0].mailbox, "mbx-alice");
  auto kp = std::get<MlsCtrl::KeyPackage>(ctrl_of(answer[0]).value);
  EXPECT_EQ(kp.gid, gid_);
  // The owner's mailbox is still empty here: a request alone does not make its sender the owner,
  // and the field is filled when the Welcome is handled.
  EXPECT_EQ(load_meta(bob_.db(), gid_hex_), (MlsGroupMeta{"team", false, gid_, {}, {}, ""}));

  // The first invitee to answer gets only the Welcome, named as the owner names the group.
  auto added = MUST(deliver(answer[0], "mbx-bob"));
  EXPECT_EQ(added.notice, "[mls: member joined]");
  // One item, since there was no earlier member who would need the commit.
  ASSERT_EQ(added.items.size(), 1u);
  EXPECT_EQ(added.items[0].contact_id, "bob");
  EXPECT_EQ(added.items[0].mailbox, "mbx-bob");
  auto welcome = std::get<MlsCtrl::Welcome>(ctrl_of(added.items[0]).value);
  EXPECT_EQ(welcome.gid, gid_);
  EXPECT_EQ(welcome.name, "team");
  EXPECT_EQ(load_meta(alice_.db(), gid_hex_).member_mailboxes, std::vector<std::string>{"mbx-bob"});
  // alice is in epoch 1 before bob has even seen the Welcome, so the addition does not wait for
  // his reply.
  EXPECT_EQ(epoch_of(alice_), 1u) << "merged at once";

  auto joined = MUST(deliver(added.items[0], "mbx-alice"));
  EXPECT_EQ(joined.notice, "[mls: joined group]");
  EXPECT_TRUE(joined.items.empty());
  EXPECT_EQ(load_meta(bob_.db(), gid_hex_),
            (MlsGroupMeta{"team", false, gid_, {}, {}, "mbx-alice"}));
  EXPECT_EQ(epoch_of(bob_), 1u);

  // The second gets the Welcome after one commit to the first member.
  std::vector<OutgoingItem> carol_kp = deliver_ok(requests_[1], "mbx-alice");
  auto second = MUST(deliver(carol_kp.at(0), "mbx-carol"));
  ASSERT_EQ(second.items.size(), 2u);
  EXPECT_EQ(second.items[0].mailbox, "mbx-bob");
  EXPECT_TRUE(std::holds_alternative<MlsCtrl::Commit>(ctrl_of(second.items[0]).value));
  EXPECT_EQ(second.items[1].mailbox, "mbx-carol");
  EXPECT_TRUE(std::holds_alternative<MlsCtrl::Welcome>(ctrl_of(second.items[1]).value));
  auto followed = MUST(deliver(second.items[0], "mbx-alice"));
  EXPECT_EQ(followed.notice, "[mls: membership updated]");
  EXPECT_TRUE(followed.items.empty());
  deliver_ok(second.items[1], "mbx-alice");
  // Three ways to the same epoch: alice merged her own commit, bob applied it on top of epoch 1,
  // and carol started at 2 from the Welcome.
  for (Profile* p : {&alice_, &bob_, &carol_}) EXPECT_EQ(epoch_of(*p), 2u);
  EXPECT_EQ(load_meta(alice_.db(), gid_hex_).member_mailboxes,
            (std::vector<std::string>{"mbx-bob", "mbx-carol"}));

  // All three read one another.
  AppSend sent = MUST(mls_send_app(carol_.db(), gid_hex_, "hi all"));
  EXPECT_EQ(sent.recipients, (std::vector<std::string>{"mbx-alice", "mbx-bob"}));
  const base::Bytes message = parse_app(sent.payload)->message;
  for (Profile* p : {&alice_, &bob_})
    EXPECT_EQ(MUST(mls_recv_app(p->db(), gid_, message)), "hi all");
}

TEST_F(MlsControl, KeyPackageRefusals) {
  // bob has to be a member already for the row about a joined member's second key package.
  join("mbx-bob");
  const base::Bytes bobs_second = testing::answer_kp_request(bob_.db(), gid_);
  const base::Bytes daves = testing::answer_kp_request(dave_.db(), gid_);
  const base::Bytes carols = testing::answer_kp_request(carol_.db(), gid_);
  // An empty `gid` stands for the fixture's group; the rows that need another one pass it.
  auto offer = [&](const base::Bytes& kp, const base::Bytes& gid = {}) {
    return ctrl_plaintext({MlsCtrl::KeyPackage{gid.empty() ? gid_ : gid, kp}});
  };
  // An owner's record for a group that its state does not hold.
  MlsGroupMeta lost{"lost", true, base::to_bytes("lost group"), {{"carol", "mbx-carol"}}, {}, ""};
  MUST(save_meta(alice_.db(), messaging::hex_token(lost.gid), lost));
  // Each row gets past the checks before the one it names. dave's package sent as carol passes the
  // invitation check and fails on its credential; the bytes 0, 1, 0, 2 give version 1 and suite 2,
  // so the suite is refused before the stray 7 is decoded.
  const Refusal cases[] = {
      {"unknown group", offer(carols, base::to_bytes("other")), "carol", "mbx-carol",
       "only the group owner may add members"},
      {"invited id, other mailbox", offer(carols), "carol", "mbx-carol2",
       "KeyPackage from a non-invited contact refused"},
      {"invited id, no mailbox", offer(carols), "carol", "",
       "KeyPackage from a non-invited contact refused"},
      {"not invited", offer(daves), "dave", "mbx-dave",
       "KeyPackage from a non-invited contact refused"},
      {"credential of another mailbox", offer(daves), "carol", "mbx-carol",
       "KeyPackage credential does not match invited mailbox"},
      {"not a key package", offer(base::Bytes{0, 1, 0, 1, 7}), "carol", "mbx-carol", "kp decode: "},
      {"another suite", offer(base::Bytes{0, 1, 0, 2, 7}), "carol", "mbx-carol",
       "MLS ciphersuite refused: 2"},
      {"a joined member's second key package", offer(bobs_second), "bob", "mbx-bob",
       "add_members: "},
      {"group not held", offer(carols, lost.gid), "carol", "mbx-carol", "group not found"},
  };
  expect_refused(alice_, cases);
  // A member is not the owner.
  EXPECT_EQ(mls_handle_ctrl(bob_.db(), offer(carols), "carol", "mbx-carol").error(),
            "only the group owner may add members");
}

TEST_F(MlsControl, AMemberNoLongerInvitedGetsNoCommit) {
  join("mbx-bob");
  MlsGroupMeta meta = load_meta(alice_.db(), gid_hex_);
  // The first entry is bob, as the fixture invites bob before carol. His mailbox stays in
  // `member_mailboxes`.
  meta.invited.erase(meta.invited.begin());
  MUST(save_meta(alice_.db(), gid_hex_, meta));
  std::vector<OutgoingItem> answer = deliver_ok(requests_[1], "mbx-alice");
  std::vector<OutgoingItem> items = deliver_ok(answer.at(0), "mbx-carol");
  // Only carol's Welcome: a member without an invited entry gets no commit, although he is still
  // listed as a member.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].mailbox, "mbx-carol");
  EXPECT_EQ(load_meta(alice_.db(), gid_hex_).member_mailboxes,
            (std::vector<std::string>{"mbx-bob", "mbx-carol"}));
}

TEST_F(MlsControl, AFailedMetadataSaveRollsTheAdditionBack) {
  std::vector<OutgoingItem> answer = deliver_ok(requests_[0], "mbx-alice");
  // An index that does not parse makes the metadata save fail. It is overwritten before the
  // snapshot, so the comparison covers only what the delivery does.
  alice_.put(kGroupIndexKey, "not a list");
  const auto before = alice_.entries();
  ASSERT_FALSE(deliver(answer[0], "mbx-bob"));
  EXPECT_EQ(alice_.entries(), before);
  // A merged addition would show epoch 1, so the group state was rolled back together with the
  // metadata.
  EXPECT_EQ(epoch_of(alice_), 0u);
}

TEST_F(MlsControl, WelcomeRefusalsAndNames) {
  std::vector<OutgoingItem> added = join("mbx-bob");
  // For the first member the owner's only item is the Welcome, and `join` has already delivered it
  // to bob.
  const OutgoingItem& welcome = added.at(0);
  // The group id and name are fillers; the rows are refused for the message bytes.
  auto with = [](base::Bytes bytes) {
    return ctrl_plaintext({MlsCtrl::Welcome{base::to_bytes("g"), "x", std::move(bytes)}});
  };
  // The bytes are 16-bit big-endian numbers: version, message type, suite. 0, 1, 0, 3, 0, 2 is
  // version 1, type 3 (Welcome), suite 2, so the suite is refused; with suite 1 the header passes
  // and decoding fails on the missing body.
  const Refusal cases[] = {
      {"the same Welcome again", welcome.payload, "alice", "mbx-alice", "staged welcome: "},
      {"short", with({0, 1, 0}), "alice", "mbx-alice", "truncated MLS header"},
      {"a private message", with({0, 1, 0, 2, 0, 1}), "alice", "mbx-alice",
       "not an MLS 1.0 Welcome"},
      {"another suite", with({0, 1, 0, 3, 0, 2}), "alice", "mbx-alice",
       "MLS ciphersuite refused: 2"},
      {"no body", with({0, 1, 0, 3, 0, 1}), "alice", "mbx-alice", "welcome decode: "},
  };
  expect_refused(bob_, cases);
  EXPECT_EQ(epoch_of(bob_), 1u) << "the membership stays";
}

TEST_F(MlsControl, AnUnnamedWelcomeFromAContactWithoutMailbox) {
  std::vector<OutgoingItem> answer = deliver_ok(requests_[0], "mbx-alice");
  std::vector<OutgoingItem> added = deliver_ok(answer[0], "mbx-bob");
  auto welcome = std::get<MlsCtrl::Welcome>(ctrl_of(added[0]).value);
  welcome.name.clear();
  welcome.gid = base::to_bytes("not the group's id");
  // Three things differ from a usual Welcome: no name, a control id that is not the group's, and a
  // sender without a mailbox.
  MUST(mls_handle_ctrl(bob_.db(), ctrl_plaintext({welcome}), "alice", ""));
  EXPECT_EQ(load_meta(bob_.db(), gid_hex_), (MlsGroupMeta{"team", false, gid_, {}, {}, ""}))
      << "the requested name kept, the group's own id, no owner";
  // A group without a record loads as a default one, so nothing was saved under the id the control
  // claimed.
  EXPECT_EQ(load_meta(bob_.db(), messaging::hex_token(welcome.gid)), MlsGroupMeta{});

  // With no owner recorded every commit is refused.
  std::vector<OutgoingItem> carol_kp = deliver_ok(requests_[1], "mbx-alice");
  std::vector<OutgoingItem> commit = deliver_ok(carol_kp[0], "mbx-carol");
  // The sender's mailbox and the recorded owner are both empty here. Two empty values must not
  // count as a match, or a contact without a mailbox could pass as the owner.
  EXPECT_EQ(mls_handle_ctrl(bob_.db(), commit.at(0).payload, "alice", "").error(),
            "membership commit from a non-owner refused");
}

TEST_F(MlsControl, CommitRefusals) {
  join("mbx-bob");
  std::vector<OutgoingItem> owner_items = join("mbx-carol");
  const OutgoingItem& commit = owner_items.at(0);  // already applied by bob
  // The same commit bytes under another group id, to reach the checks made before the message is
  // read.
  auto about = [&](base::Bytes gid) {
    auto c = std::get<MlsCtrl::Commit>(ctrl_of(commit).value);
    c.gid = std::move(gid);
    return ctrl_plaintext({c});
  };
  auto carrying = [&](base::Bytes message) {
    return ctrl_plaintext({MlsCtrl::Commit{gid_, std::move(message)}});
  };
  // A record that names alice as owner but has no group state behind it: the owner check passes
  // and loading the group fails.
  MlsGroupMeta stray{"stray", false, base::to_bytes("stray"), {}, {}, "mbx-alice"};
  MUST(save_meta(bob_.db(), messaging::hex_token(stray.gid), stray));
  // The owner is recognised by mailbox: contact "alice" with carol's mailbox is refused. The
  // repeated commit was made for epoch 1, while bob is already in epoch 2.
  const Refusal cases[] = {
      {"from a member", commit.payload, "alice", "mbx-carol",
       "membership commit from a non-owner refused"},
      {"from nowhere known", commit.payload, "alice", "",
       "membership commit from a non-owner refused"},
      {"of a group without metadata", about(base::to_bytes("none")), "alice", "mbx-alice",
       "membership commit from a non-owner refused"},
      {"of a group not held", about(stray.gid), "alice", "mbx-alice", "group not found"},
      {"the same commit twice", commit.payload, "alice", "mbx-alice", "MLS validation: "},
      {"no MLS message", carrying({0, 1, 0, 9}), "alice", "mbx-alice",
       "not an MLS 1.0 protocol message"},
  };
  expect_refused(bob_, cases);
  EXPECT_EQ(epoch_of(bob_), 2u);

  // An application message in a Commit control is passed over: nothing is merged.
  AppSend sent = MUST(mls_send_app(alice_.db(), gid_hex_, "not a commit"));
  auto handled = MUST(
      mls_handle_ctrl(bob_.db(), carrying(parse_app(sent.payload)->message), "alice", "mbx-alice"));
  // The call succeeds because the message is valid and comes from the owner; it just brings no
  // change of epoch.
  EXPECT_TRUE(handled.items.empty());
  EXPECT_EQ(epoch_of(bob_), 2u);
}

TEST_F(MlsControl, KeyPackageRequests) {
  // A contact without a stored mailbox is answered to the empty mailbox.
  auto first = MUST(mls_handle_ctrl(bob_.db(), requests_[0].payload, "alice", ""));
  ASSERT_EQ(first.items.size(), 1u);
  EXPECT_EQ(first.items[0].mailbox, "");
  EXPECT_EQ(first.notice, "");

  // A second request under another name keeps the record and gets another key package.
  MlsCtrl renamed{MlsCtrl::KpRequest{gid_, "renamed"}};
  auto second = MUST(mls_handle_ctrl(bob_.db(), ctrl_plaintext(renamed), "alice", "mbx-alice"));
  // The name from the first request stays, so a later request cannot rename a group already
  // recorded.
  EXPECT_EQ(load_meta(bob_.db(), gid_hex_).name, "team");
  EXPECT_NE(std::get<MlsCtrl::KeyPackage>(ctrl_of(second.items[0]).value).kp,
            std::get<MlsCtrl::KeyPackage>(ctrl_of(first.items[0]).value).kp);
}

TEST_F(MlsControl, UnansweredKeyPackagesAreBoundedPerGroupAndDroppedOnJoining) {
  testing::answer_kp_request(bob_.db(), base::to_bytes("another group"));
  std::vector<OutgoingItem> newest;
  // Three requests more than the bound, so that older answers have to be dropped.
  for (size_t i = 0; i < kKeyPackagesPerGroup + 3; ++i)
    newest = deliver_ok(requests_[0], "mbx-alice");
  // The bound holds for each group by itself: the extra one is the package made for the other
  // group.
  EXPECT_EQ(key_packages_in(bob_), kKeyPackagesPerGroup + 1);

  // The newest answer joins; the group's other key packages go, the other group's stays.
  for (const OutgoingItem& item : deliver_ok(newest.at(0), "mbx-bob"))
    deliver_ok(item, "mbx-alice");
  EXPECT_EQ(epoch_of(bob_), 1u);
  // Joining clears the leftover packages of this group, not just the one that was used.
  EXPECT_EQ(key_packages_in(bob_), 1u);
}

}  // namespace
}  // namespace messenger_app::mls
