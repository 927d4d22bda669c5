// Group state in a real profile database: the readers' rules for marks and epochs, the member
// to contact mapping, leaving a group, the controlling device and the control outbox.
#include "messenger_app/groups/group_state.h"

#include <gtest/gtest.h>

#include "base/canonical.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/contacts.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::groups {
namespace {

using messaging::MessagingError;
using messenger_app::testing::put;
using messenger_app::testing::TempDir;

// Exercises the group state functions against a scratch profile database, mostly by writing raw
// rows and checking how the readers interpret them. Missing or malformed marks and epochs fall
// back to a default, while an unreadable identity or a damaged queued control surfaces as an
// error. Failed writes are provoked by cancelling database operations for the duration of one
// call. This helper makes the eight-byte big-endian form in which epochs are stored.
base::Bytes be64(uint64_t value) {
  base::CanonicalWriter w;
  w.u64(value);
  return w.take();
}

class GroupState : public ::testing::Test {
 protected:
  // Creates a fresh random identity on each call, so two databases filled this way stand for two
  // different devices. It goes into the primary slot, where own_identity looks for it.
  void store_device(messenger_store::EncryptedDb& db) {
    auto device = messenger_crypto::DeviceIdentity::create();
    ASSERT_TRUE(messenger_store::put_crypto_identity(
        db, messaging::kPrimarySlot, base::as_bytes("{}"), device.serialize().view(), 1));
  }
  // Without a mailbox no mailbox row is written at all, which is a different case from an empty
  // one.
  void add_contact(std::string_view id, std::string_view trust,
                   std::optional<std::string_view> mailbox) {
    ASSERT_TRUE(
        messenger_store::put_crypto_contact(db_, id, std::nullopt, base::as_bytes("{}"), trust));
    if (mailbox) put(db_, keys::contact_mailbox(id), base::as_bytes(*mailbox));
  }

  // Declared before db_, so the directory outlives the open database on destruction.
  TempDir dir_;
  messenger_store::EncryptedDb db_ = messenger_app::testing::scratch_db(dir_);
};

TEST_F(GroupState, KeyBuildersInsertTheIdAsItIs) {
  EXPECT_EQ(group_chat_id("g 1"), "group:g 1");
  EXPECT_EQ(group_author_key("m:1"), "gauthor:m:1");
  EXPECT_EQ(group_author_key_mark("m:1"), "gauthor_key:m:1");
}

TEST_F(GroupState, LeftMarkIsSetOnlyByTheSingleByteOne) {
  struct Case {
    std::optional<std::string> stored;
    bool left;
  };
  const Case cases[] = {{std::nullopt, false}, {"1", true},  {"1\n", false},
                        {"11", false},         {"0", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(absent)"));
    // The stored value is part of the group id, which gives each case its own key. The empty value
    // yields "g-" and the absent one "g-absent", so these two do not collide.
    std::string group = "g-" + c.stored.value_or("absent");
    if (c.stored) put(db_, keys::left(group), base::as_bytes(*c.stored));
    EXPECT_EQ(has_left_group(db_, group), c.left);
  }
  put(db_, keys::left("g"), base::as_bytes("1"));
  clear_left_group(db_, "g");
  EXPECT_FALSE(has_left_group(db_, "g"));
  // Clearing overwrites the mark with "0" and does not delete the row; readers treat both as not
  // left.
  EXPECT_EQ(messenger_store::get_blob(db_, keys::left("g")), base::to_bytes("0"));
}

TEST_F(GroupState, EpochsAreEightBytesBigEndianOrZero) {
  struct Case {
    std::optional<base::Bytes> stored;
    uint64_t value;
  };
  // The distinct bytes of 0x0102030405060708 would expose a swapped byte order. Seven and nine
  // bytes read as 0, so a value of the wrong length is neither padded nor cut.
  const Case cases[] = {
      {std::nullopt, 0},
      {be64(0x0102030405060708), 0x0102030405060708},
      {be64(UINT64_MAX), UINT64_MAX},
      {base::Bytes(7, 0x01), 0},
      {base::Bytes(9, 0x01), 0},
      {base::Bytes{}, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string group = "g" + std::to_string(n++);
    SCOPED_TRACE(group);
    if (c.stored) {
      // The same bytes go under both keys because the current epoch and the declined epoch follow
      // the same decoding rule.
      put(db_, keys::epoch(group), *c.stored);
      put(db_, keys::declined(group), *c.stored);
    }
    EXPECT_EQ(removal::epoch(db_, group).value(), c.value);
    EXPECT_EQ(declined_epoch(db_, group), c.value);
  }
}

TEST_F(GroupState, GroupMetaFallsBackToTheIdForAGroupWithoutARow) {
  ASSERT_TRUE(messenger_store::create_group(db_, "g1", "Друзья", "alice", 1));
  // "g" is a prefix of both stored ids, so the lookup below would find a row if it matched by
  // prefix instead of the whole id.
  ASSERT_TRUE(messenger_store::create_group(db_, "g10", "Other", "bob", 2));
  EXPECT_EQ(group_meta(db_, "g1").value(), (GroupMeta{"Друзья", "alice"}));
  EXPECT_EQ(group_meta(db_, "g").value(), (GroupMeta{"g", ""}));
}

TEST_F(GroupState, MemberContactIsTheFirstContactWhoseTrimmedMailboxMatches) {
  // Shares the mailbox of the two verified contacts but has no session, so it must be passed over
  // wherever it stands in the listing.
  add_contact("pending-blocked", "PendingInbound", "mb-1");
  add_contact("spaced", "Verified", " mb-1 \n");
  add_contact("exact", "Verified", "mb-1");
  add_contact("other", "Verified", "mb-2");
  add_contact("no-mailbox", "Verified", std::nullopt);
  // These bytes are not valid UTF-8; such a mailbox must match nothing and must not stop the
  // search.
  add_contact("not-text", "Verified", "\xff\xfe");

  // The listing order decides between two matches.
  auto contacts = MUST(messenger_store::list_crypto_contacts(db_));
  // The expected contact is taken from the listing itself, so the test does not depend on a
  // particular sort order.
  std::string first_match;
  for (const auto& c : contacts) {
    if (c.contact_id == "spaced" || c.contact_id == "exact") {
      first_match = c.contact_id;
      break;
    }
  }
  EXPECT_EQ(member_contact(db_, "member-1", "mb-1"), first_match);
  EXPECT_EQ(member_contact(db_, "member-2", "mb-2"), "other");
  // A member mailbox with spaces of its own matches no trimmed entry.
  EXPECT_EQ(member_contact(db_, "member-1", " mb-1 "), "member-1");
  // With no matching contact the member id comes back unchanged, so callers get a usable id either
  // way.
  EXPECT_EQ(member_contact(db_, "member-9", "mb-9"), "member-9");
}

TEST_F(GroupState, PendingInboundContactCountsOnlyOnceItsPrimarySessionMaySend) {
  add_contact("pending", "PendingInbound", "mb-p");
  EXPECT_EQ(member_contact(db_, "member-p", "mb-p"), "member-p");
  // The contact itself stays PendingInbound; adding this primary-slot session is the one change
  // between the two lookups, and it is what makes the contact count.
  messenger_store::NewCryptoSession session{.contact_id = "pending",
                                            .device_id = messaging::kPrimarySlot,
                                            .session_id = "s1",
                                            .session_blob = base::as_bytes("pickle"),
                                            .trust_state = "PendingInbound",
                                            .safety_number_hash = ""};
  ASSERT_TRUE(messenger_store::put_crypto_session(db_, session));
  EXPECT_EQ(member_contact(db_, "member-p", "mb-p"), "pending");
}

TEST_F(GroupState, LeavingKeepsTheGroupAndDropsOnlyTheOwnRowAndChain) {
  ASSERT_TRUE(messenger_store::create_group(db_, "g", "G", "alice", 1));
  ASSERT_TRUE(messenger_store::add_group_member(db_, "g", "alice", "mb-a", "owner"));
  ASSERT_TRUE(messenger_store::add_group_member(db_, "g", "me", "mb-me", "member"));
  base::Bytes chain(32, 7);
  // The own chain is filed under the mailbox passed to leave_group_local, and the other under a
  // different slot of the same group. Removing chains by group alone would lose the second one,
  // which must survive.
  ASSERT_TRUE(messenger_store::put_group_sender_chain(db_, "g", "mb-me", chain, 3));
  ASSERT_TRUE(messenger_store::put_group_sender_chain(db_, "g", "v2:alice", chain, 4));

  ASSERT_TRUE(leave_group_local(db_, "g", "mb-me"));
  EXPECT_TRUE(has_left_group(db_, "g"));
  EXPECT_EQ(MUST(messenger_store::list_group_members(db_, "g")),
            (std::vector<messenger_store::GroupMemberItem>{{"alice", "mb-a", "owner"}}));
  EXPECT_FALSE(messenger_store::get_group_sender_chain(db_, "g", "mb-me"));
  EXPECT_TRUE(messenger_store::get_group_sender_chain(db_, "g", "v2:alice"));
  EXPECT_EQ(MUST(messenger_store::list_groups(db_)).size(), 1u);

  // A left mark that cannot be written is Store, and nothing else is touched.
  ASSERT_TRUE(messenger_store::add_group_member(db_, "h", "me", "mb-me", "member"));
  // Cancelling covers just the leave call. It is lifted before the checks because they read the
  // same database, and the member row must still be there to show that the failed call stopped at
  // the mark.
  ASSERT_TRUE(db_.cancel_operations_when([] { return true; }));
  EXPECT_EQ(leave_group_local(db_, "h", "mb-me").error().kind, MessagingError::Kind::Store);
  ASSERT_TRUE(db_.cancel_operations_when([] { return false; }));
  EXPECT_FALSE(has_left_group(db_, "h"));
  EXPECT_EQ(MUST(messenger_store::list_group_members(db_, "h")).size(), 1u);

  // A group of which this device holds no row is still marked left.
  ASSERT_TRUE(leave_group_local(db_, "unknown", "mb-me"));
  EXPECT_TRUE(has_left_group(db_, "unknown"));
}

TEST_F(GroupState, FirstControllerPinsItselfAndASecondDeviceIsRefused) {
  store_device(db_);
  const std::string own = MUST(v2::own_identity(db_)).public_key().ed25519_b64;
  // With nothing pinned yet, the controller is this device's own signing key. The stored pin is
  // checked only after require_controller has run.
  EXPECT_EQ(removal::controller(db_, "g").value(), own);
  ASSERT_TRUE(removal::require_controller(db_, "g"));
  EXPECT_EQ(messenger_store::get_blob(db_, keys::controller("g")), base::to_bytes(own));
  // A repeated call by the pinned device passes, so the check can precede every controlling
  // action.
  ASSERT_TRUE(removal::require_controller(db_, "g"));

  // The owner's second device, which shares the group's pins but not the identity.
  TempDir other_dir;
  auto second = messenger_app::testing::scratch_db(other_dir);
  store_device(second);
  put(second, keys::controller("g"), base::as_bytes(own));
  auto refused = removal::require_controller(second, "g");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MessagingError::group_protocol(kNotControllerRevision));
  // The refusal leaves the pin alone: the second device does not take over control by asking.
  EXPECT_EQ(removal::controller(second, "g").value(), own);
}

TEST_F(GroupState, ControllerNeedsTheOwnIdentityEvenWhenOneIsPinned) {
  // The pin alone would be enough to name a controller, yet without an own identity the answer is
  // a Crypto error and not "pinned".
  put(db_, keys::controller("g"), base::as_bytes("pinned"));
  EXPECT_EQ(removal::controller(db_, "g").error().kind, MessagingError::Kind::Crypto);
  // An identity row that exists but cannot be decoded gives the same error kind as a missing one.
  ASSERT_TRUE(messenger_store::put_crypto_identity(
      db_, messaging::kPrimarySlot, base::as_bytes("{}"), base::as_bytes("not a pickle"), 1));
  EXPECT_EQ(v2::own_identity(db_).error().kind, MessagingError::Kind::Crypto);
}

TEST_F(GroupState, ControlOutboxHoldsOneControlAndReportsADamagedOne) {
  EXPECT_EQ(removal::pending(db_, "g").value(), std::nullopt);
  GroupCtrl first;
  first.group_id = "g";
  first.name = "first";
  GroupCtrl second = first;
  second.name = "second";
  second.members = {{"a", "mb-a", "owner"}};
  ASSERT_TRUE(removal::queue(db_, first));
  // Queuing replaces the control already waiting for the group, so "first" is never returned. A
  // caller that needs both delivered must not queue the second before the first is done.
  ASSERT_TRUE(removal::queue(db_, second));
  EXPECT_EQ(removal::pending(db_, "g").value(), second);
  EXPECT_EQ(removal::pending(db_, "other").value(), std::nullopt);

  ASSERT_TRUE(removal::clear(db_, "g"));
  EXPECT_EQ(removal::pending(db_, "g").value(), std::nullopt);
  // Clearing leaves an empty value in place, which pending reads as nothing queued.
  EXPECT_EQ(messenger_store::get_blob(db_, keys::control_outbox("g")), base::Bytes{});

  // Non-empty content that does not parse is a Store error, unlike the empty value above, so a
  // damaged control is not mistaken for one already cleared.
  put(db_, keys::control_outbox("g"), base::as_bytes("{\"name\":"));
  EXPECT_EQ(removal::pending(db_, "g").error().kind, MessagingError::Kind::Store);
}

TEST(GroupClock, NowIsUnixMilliseconds) {
  // Whole seconds round down, so this bound can lag the real time by almost a second: at 10.9 s it
  // is 10000 while now_ms gives about 10900. The 2000 ms window covers that lag plus about a
  // second of running time.
  uint64_t before = uint64_t(std::time(nullptr)) * 1000;
  uint64_t now = now_ms();
  EXPECT_GE(now, before);
  EXPECT_LT(now, before + 2000);
}

}  // namespace
}  // namespace messenger_app::groups
