// Member devices and roster authorization over a real profile: the keys and envelope keys a
// single-device contact (with or without an account key), a multi-device contact and the own
// two-device account vouch for; a rolled-back device list; the stored author key map and its
// epoch; contacts that own an author's mailbox and whether any of them vouches for a key.
#include "messenger_app/groups/member_devices.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "group_trust_fixture.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/testing/failing_reads.h"

namespace messenger_app::groups::v2 {
namespace {

using messaging::MessagingError;
using messenger_crypto::envelope_wrap::WrapPublicKey;
using testing::DeviceList;
using testing::GroupTrust;
using testing::kMe;
using testing::listed_header;
namespace t = messenger_app::testing;

using MemberDevices = GroupTrust;

// Text that cannot be read in full gives 0, the floor that rules out no version, so "5x" is not
// cut down to 5. The largest 64-bit value still parses, while one more overflows to 0 instead of
// wrapping or sticking at the maximum. Leading zeros stay decimal, so "007" is 7.
TEST(DeviceListFloor, DigitsWithAnOptionalPlusAndNothingElse) {
  struct Case {
    std::string_view text;
    uint64_t floor;
  } cases[] = {{"5", 5},
               {"+5", 5},
               {"007", 7},
               {"18446744073709551615", UINT64_MAX},
               {"18446744073709551616", 0},
               {"5x", 0},
               {"-5", 0},
               {"+", 0},
               {"", 0},
               {" 5", 0},
               {"++5", 0}};
  for (const auto& c : cases) EXPECT_EQ(device_list_floor(c.text), c.floor) << c.text;
}

// With no signed list stored, headers and targets are absent rather than empty, and every answer
// about Carol comes from her pin.
TEST_F(MemberDevices, ASingleDeviceContactIsItsPinnedKeyAndPrimaryEnvelopeKey) {
  add_carol();
  EXPECT_EQ(contact_identity(db(), "carol"), carol_key_);
  EXPECT_FALSE(device_headers(db(), "carol"));
  EXPECT_FALSE(device_targets(db(), "carol"));
  EXPECT_TRUE(authorized_identity(db(), "carol", carol_key_));
  EXPECT_FALSE(authorized_identity(db(), "carol", bob1_key_));
  // Her Curve25519 half alone is not enough: with the Ed25519 text empty the identity does not
  // match the pin.
  EXPECT_FALSE(authorized_identity(db(), "carol", {"", carol_key_.curve25519_b64}));
  EXPECT_FALSE(authorized_identity(db(), "nobody", carol_key_));
  // The caller hands in only the Ed25519 text and gets back the whole identity, so the Curve25519
  // half comes from what is stored for the contact.
  EXPECT_EQ(control_sender(db(), "carol", carol_key_.ed25519_b64), carol_key_);
  EXPECT_FALSE(control_sender(db(), "carol", bob1_key_.ed25519_b64));
  EXPECT_EQ(MUST(recipient_wrap_keys(db(), "carol")),
            std::vector<WrapPublicKey>{carol_.wrap.public_key()});

  // A pin kept as a relay bundle gives the bundle's identity; an unreadable pin none.
  me_.contact("dave", "Trusted", std::string(base::as_text(listed_header(bob2_))));
  EXPECT_EQ(contact_identity(db(), "dave"), bob2_key_);
  me_.contact("erin", "Trusted", "not a key");
  EXPECT_FALSE(contact_identity(db(), "erin"));
  EXPECT_EQ(recipient_wrap_keys(db(), "erin").error(),
            MessagingError::Kind::RecipientHasNoEnvelopeKey);
}

TEST_F(MemberDevices, AMultiDeviceContactIsEveryDeviceOfItsSignedList) {
  add_bob();
  // Headers, targets and envelope keys all keep the order of the signed list, which the
  // index-based checks below rely on.
  EXPECT_EQ(device_headers(db(), "bob"),
            (std::vector<base::Bytes>{bob_account_.list.devices[0].prekey_bundle,
                                      bob_account_.list.devices[1].prekey_bundle}));
  auto targets = device_targets(db(), "bob").value();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].device_fp,
            "b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1");
  EXPECT_EQ(targets[1].device_fp,
            "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2");
  EXPECT_TRUE(authorized_identity(db(), "bob", bob1_key_));
  EXPECT_TRUE(authorized_identity(db(), "bob", bob2_key_));
  EXPECT_FALSE(authorized_identity(db(), "bob", carol_key_));
  EXPECT_EQ(control_sender(db(), "bob", bob2_key_.ed25519_b64), bob2_key_);
  EXPECT_EQ(MUST(recipient_wrap_keys(db(), "bob")),
            (std::vector<WrapPublicKey>{bob1_.wrap.public_key(), bob2_.wrap.public_key()}));

  // A list signed by another account key is no list at all.
  t::put(db(), registration::contact_account_pubkey_key("bob"), base::Bytes(32, 0x77));
  // The stored list itself has not changed, only the account key beside it. The signature is
  // therefore checked against the current key at reading time, and a device the list vouched for a
  // moment ago is refused.
  EXPECT_FALSE(device_headers(db(), "bob"));
  EXPECT_FALSE(authorized_identity(db(), "bob", bob2_key_));
  store_bob_list();

  // One listed device without an envelope key makes the whole contact unreachable.
  bob_account_.add(base::Bytes(32, 0xb3), listed_header(carol_, false));
  store_bob_list();
  // Two of the three devices still have envelope keys, yet no partial set comes back. A sender
  // gets either keys for the whole list or an error, so no device is left out silently.
  EXPECT_EQ(recipient_wrap_keys(db(), "bob").error(),
            MessagingError::Kind::RecipientHasNoEnvelopeKey);
}

// Every card names the account key, also a single-device account's, which publishes no list:
// such a contact stays its pinned key until a list of the account was accepted once; from then
// on only a list that verifies vouches, never the pin alone.
TEST_F(MemberDevices, AnAccountKeyWithoutAnyAcceptedListLeavesTheContactItsPinnedKey) {
  add_carol();
  // Bob's account key serves for Carol here, because without a list there is nothing it would have
  // to verify.
  t::put(db(), registration::contact_account_pubkey_key("carol"), bob_account_.account_pubkey());
  const std::vector<Member> rows = {{"carol", std::string(kCarolMailbox), "member"}};
  EXPECT_FALSE(MUST(multi_device_contact(db(), "carol")));
  EXPECT_TRUE(authorized_identity(db(), "carol", carol_key_));
  EXPECT_EQ(MUST(recipient_wrap_keys(db(), "carol")),
            std::vector<WrapPublicKey>{carol_.wrap.public_key()});
  EXPECT_EQ(MUST(roster_keys(db(), rows, kMe)),
            (AuthorKeys{{std::string(kCarolMailbox), {carol_key_}}}));

  // Either trace is enough to show that a list was once accepted: the list itself or the highest
  // version seen. Each blob is deleted at the end of its pass, so the second one is tried on its
  // own.
  for (const std::string& accepted : {registration::contact_device_list_key("carol"),
                                      registration::contact_device_list_max_version_key("carol")}) {
    SCOPED_TRACE(accepted);
    // "7" marks the blob as present but is no readable signed list, so the contact counts as
    // multi-device with no device to vouch for it. Falling back to the pin here would let the loss
    // of a list undo the move to several devices.
    me_.blob(accepted, "7");
    EXPECT_TRUE(MUST(multi_device_contact(db(), "carol")));
    EXPECT_FALSE(authorized_identity(db(), "carol", carol_key_));
    EXPECT_EQ(recipient_wrap_keys(db(), "carol").error(),
              MessagingError::Kind::RecipientHasNoEnvelopeKey);
    EXPECT_EQ(roster_keys(db(), rows, kMe).error(),
              MessagingError::group_protocol(kNoVouchedMemberDevices));
    (void)messenger_store::delete_blob(db(), accepted);
  }
  {
    // A failed read has to surface as an error. Answering false would mean "single-device
    // contact", and the pin alone would then vouch.
    t::FailingReads failing(db());
    EXPECT_EQ(multi_device_contact(db(), "carol").error(), MessagingError::Kind::Store);
  }
}

TEST_F(MemberDevices, AContactWithoutPinnedIdentityHasNoControlSenderWhateverItsList) {
  add_bob();
  // Storing the contact again without an identity removes the pin and leaves the device list as it
  // was.
  MUST(messenger_store::put_crypto_contact(db(), "bob", std::nullopt, {}, "Trusted"));
  EXPECT_TRUE(authorized_identity(db(), "bob", bob2_key_));
  // The list still authorizes this key, but a control sender also needs a pinned identity, so the
  // two questions get different answers for the same device.
  EXPECT_FALSE(control_sender(db(), "bob", bob2_key_.ed25519_b64));
}

TEST_F(MemberDevices, AListBelowTheVersionFloorCountsAsNoList) {
  add_bob();
  const std::vector<Member> rows = {{"bob", std::string(kBobMailbox), "member"}};
  // The floors in the table are chosen around version 2, so a fixture that built another version
  // would make the cases meaningless.
  ASSERT_EQ(bob_account_.list.version, 2u);
  struct Case {
    std::string_view floor;
    bool listed;
  } cases[] = {{"2", true}, {"+2", true}, {"3", false}, {"+3", false}, {"3x", true}, {"", true}};
  // A list passes when its version is not below the floor: 2 against "2" or "+2" is kept, 2
  // against "3" is refused. "3x" and the empty text read as floor 0, so they refuse nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.floor);
    me_.blob(registration::contact_device_list_max_version_key("bob"), std::string(c.floor));
    EXPECT_EQ(device_headers(db(), "bob").has_value(), c.listed);
    EXPECT_EQ(device_targets(db(), "bob").has_value(), c.listed);
    EXPECT_EQ(authorized_identity(db(), "bob", bob1_key_), c.listed);
    EXPECT_EQ(recipient_wrap_keys(db(), "bob").has_value(), c.listed);
    auto keys = roster_keys(db(), rows, kMe);
    EXPECT_EQ(keys.has_value(), c.listed);
    if (!c.listed) {
      // The floor blob keeps Bob a multi-device contact even while his list is refused, so the
      // error speaks of missing devices and his pin is not used instead.
      EXPECT_EQ(keys.error(), MessagingError::group_protocol(kNoVouchedMemberDevices));
      EXPECT_EQ(recipient_wrap_keys(db(), "bob").error(),
                MessagingError::Kind::RecipientHasNoEnvelopeKey);
    }
  }
}

TEST_F(MemberDevices, TheOwnAccountIsThisDeviceAndItsOtherDevices) {
  const std::vector<Member> rows = {{"me", std::string(kMe), "owner"},
                                    {"carol", std::string(kCarolMailbox), "member"}};
  add_carol();
  // Without another own device the own member needs no distribution and nothing vouches.
  list_own_devices(false);
  EXPECT_FALSE(device_targets(db(), kSelfDevices));
  EXPECT_FALSE(authorized_identity(db(), kSelfDevices, own_));
  EXPECT_EQ(recipient_wrap_keys(db(), kSelfDevices).error(),
            MessagingError::Kind::RecipientHasNoEnvelopeKey);
  // Only Carol counts. The own row adds a recipient just when another own device exists, which is
  // why the same rows give 2 further down.
  EXPECT_EQ(recipient_count(db(), rows, kMe), 1u);
  // The own key is in the map although nothing vouches for it under kSelfDevices: roster_keys adds
  // this device's identity itself.
  EXPECT_EQ(MUST(roster_keys(db(), rows, kMe)),
            (AuthorKeys{{std::string(kMe), {own_}}, {std::string(kCarolMailbox), {carol_key_}}}));

  list_own_devices(true);
  EXPECT_EQ(device_targets(db(), kSelfDevices).value().size(), 1u);
  EXPECT_TRUE(authorized_identity(db(), kSelfDevices, own_other_));
  EXPECT_FALSE(authorized_identity(db(), kSelfDevices, own_));  // this device is not "other"
  EXPECT_FALSE(authorized_identity(db(), kSelfDevices, carol_key_));
  EXPECT_EQ(control_sender(db(), kSelfDevices, own_other_.ed25519_b64), own_other_);
  // This device's own envelope key is left out, since it needs no copy of what it sends.
  EXPECT_EQ(MUST(recipient_wrap_keys(db(), kSelfDevices)),
            std::vector<WrapPublicKey>{other_.wrap.public_key()});
  EXPECT_EQ(recipient_count(db(), rows, kMe), 2u);
  EXPECT_EQ(MUST(roster_keys(db(), rows, kMe)),
            (AuthorKeys{{std::string(kMe), {own_, own_other_}},
                        {std::string(kCarolMailbox), {carol_key_}}}));
}

TEST_F(MemberDevices, AnotherOwnDeviceWithThisDevicesKeysIsListedOnce) {
  DeviceList list = MUST(registration::local_device_list(db()));
  auto account = MUST(registration::account_identity_seedless(db()));
  // The new entry has its own fingerprint but carries this device's header, so its identity equals
  // the one roster_keys already put in for this device. Duplicates are dropped by identity key,
  // not by fingerprint.
  MUST(list.add_device(account, testing::device_entry_of(base::Bytes(32, 0x0e), own_header())));
  MUST(registration::save_device_list(db(), list));
  const std::vector<Member> rows = {{"me", std::string(kMe), "owner"}};
  EXPECT_EQ(MUST(roster_keys(db(), rows, kMe)), (AuthorKeys{{std::string(kMe), {own_}}}));
}

TEST_F(MemberDevices, RosterKeysRefuseMembersWithoutVouchedKeys) {
  add_bob();
  add_carol();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    MessagingError error;
  } cases[] = {
      {"single-device contact without pin",
       [&] {
         MUST(messenger_store::put_crypto_contact(db(), "carol", std::nullopt, {}, "Trusted"));
       },
       MessagingError::group_protocol(kNoVouchedMemberKey)},
      {"a pinned key without Ed25519 text",
       [&] { me_.contact("carol", "Trusted", R"({"ed25519_b64":"","curve25519_b64":"c"})"); },
       MessagingError::Kind::Crypto},
      {"multi-device contact without list",
       [&] { me_.blob(registration::contact_device_list_key("bob"), ""); },
       MessagingError::group_protocol(kNoVouchedMemberDevices)},
      {"a listed device that does not decode",  // last: the device stays listed
       [&] {
         bob_account_.add(base::Bytes(32, 0xb4), base::to_bytes("garbage"));
         store_bob_list();
       },
       MessagingError::Kind::Crypto},
  };
  const std::vector<Member> rows = {{"bob", std::string(kBobMailbox), "member"},
                                    {"carol", std::string(kCarolMailbox), "member"}};
  // Both members are vouched for at the start, so each error below comes from the one thing its
  // case breaks.
  ASSERT_EQ(MUST(roster_keys(db(), rows, kMe)).size(), 2u);
  // One member without usable keys fails the whole call, with no map of the remaining ones. The
  // empty list blob still counts as present, so Bob gets the error for missing devices and not the
  // one for a missing pin.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(roster_keys(db(), rows, kMe).error(), c.error);
    // Both contacts are put back after each check, so that a case does not inherit the breakage of
    // the one before.
    add_bob();
    add_carol();
  }
  {
    t::FailingReads failing(db());
    EXPECT_EQ(roster_keys(db(), rows, kMe).error(), MessagingError::Kind::Store);
  }
}

TEST_F(MemberDevices, TheStoredMapAuthorizesOnlyAtItsOwnEpoch) {
  add_bob();
  add_carol();
  // Carol's key stands under two mailboxes, neither of them the one stored for her contact. This
  // separates lookups by key from lookups by mailbox.
  const AuthorKeys map = {{"mb-z", {carol_key_}},
                          {std::string(kBobMailbox), {bob1_key_, bob2_key_}},
                          {"mb-a", {carol_key_}}};
  // The epoch is written into the same blob as the map, so the two cannot come apart: the first
  // array element below is the 4 given here.
  MUST(authorize_roster(db(), "g", 4, map));
  // Compact, keys ascending, Ed25519 text first.
  EXPECT_EQ(me_.blob_text("group_author_keys:g"),
            "[4,{\"mb-a\":[" + testing::identity_json(carol_key_) + "],\"mb-bob\":[" +
                testing::identity_json(bob1_key_) + "," + testing::identity_json(bob2_key_) +
                "],\"mb-z\":[" + testing::identity_json(carol_key_) + "]}]");
  // The expected text above is built with this helper, so its field order is pinned separately:
  // the first 16 characters must open the Ed25519 field.
  EXPECT_EQ(testing::identity_json(carol_key_).substr(0, 16), "{\"ed25519_b64\":\"");

  set_epoch("g", 4);
  EXPECT_TRUE(roster_authorizes(db(), "g", kBobMailbox, bob2_key_));
  EXPECT_FALSE(roster_authorizes(db(), "g", kBobMailbox, carol_key_));
  // Carol's key is good and the mailbox is hers, but the map has no entry for that mailbox, and
  // only the map decides.
  EXPECT_FALSE(roster_authorizes(db(), "g", kCarolMailbox, carol_key_));
  EXPECT_TRUE(authenticated_member(db(), "g", kBobMailbox, "bob"));
  EXPECT_FALSE(authenticated_member(db(), "g", kBobMailbox, "carol"));
  EXPECT_EQ(authenticated_mailbox(db(), "g", "carol"), "mb-a");  // the smallest of two
  EXPECT_EQ(authenticated_mailbox(db(), "g", "bob"), kBobMailbox);
  EXPECT_FALSE(authenticated_mailbox(db(), "g", "nobody"));
  // And from a member's mailbox to the contact whose key the map lists for it.
  EXPECT_EQ(authenticated_contact(db(), "g", kBobMailbox), "bob");
  // No contact has "mb-z" as its stored mailbox. Carol is found because the key listed there is
  // the one she is trusted for.
  EXPECT_EQ(authenticated_contact(db(), "g", "mb-z"), "carol");
  EXPECT_FALSE(authenticated_contact(db(), "g", kCarolMailbox));

  // Nothing in the stored map changes. Moving the group from epoch 4 to 5 is enough to silence
  // every lookup until a roster is authorized for the new epoch.
  set_epoch("g", 5);
  EXPECT_FALSE(roster_authorizes(db(), "g", kBobMailbox, bob2_key_));
  EXPECT_FALSE(authenticated_member(db(), "g", kBobMailbox, "bob"));
  EXPECT_FALSE(authenticated_mailbox(db(), "g", "carol"));
  EXPECT_FALSE(authenticated_contact(db(), "g", kBobMailbox));

  // The epoch matches again, so the refusals below come from the shape of the stored text alone.
  // Only an array of exactly an epoch and a map is accepted; a missing or extra element, or an
  // object with named fields, counts as no map.
  set_epoch("g", 4);
  for (std::string_view stored : {"", "{", "[4]", "[4,{},1]", "{\"epoch\":4,\"author_keys\":{}}"}) {
    me_.blob("group_author_keys:g", std::string(stored));
    EXPECT_FALSE(roster_authorizes(db(), "g", kBobMailbox, bob2_key_)) << stored;
    EXPECT_FALSE(authenticated_mailbox(db(), "g", "bob")) << stored;
  }
  // A valid map is restored first, so that the refusal after it can only come from the failing
  // read. The function returns a plain bool, and a store error becomes "not authorized".
  MUST(authorize_roster(db(), "g", 4, map));
  t::FailingReads failing(db());
  EXPECT_FALSE(roster_authorizes(db(), "g", kBobMailbox, bob2_key_));
}

TEST_F(MemberDevices, APinDisagreesOnlyWhenNoContactOwningTheMailboxVouches) {
  add_carol();
  me_.contact("carol-old", "Trusted", testing::identity_json(bob1_key_));
  // The stored mailbox has a space and a newline around it and must still match. If it did not,
  // "carol-old" would own nothing and the second case would report a disagreement.
  me_.blob(keys::contact_mailbox("carol-old"), " mb-carol\n");
  // This contact pins the very key the third case asks about. Were pending contacts counted, it
  // would vouch and that case would turn to false.
  me_.contact("impostor", "PendingInbound", testing::identity_json(bob2_key_));
  me_.blob(keys::contact_mailbox("impostor"), std::string(kCarolMailbox));
  struct Case {
    const char* name;
    std::string_view mailbox;
    const IdentityPublicKey& key;
    bool disagrees;
  } cases[] = {
      {"one owner vouches though another does not", kCarolMailbox, carol_key_, false},
      {"the other owner vouches", kCarolMailbox, bob1_key_, false},
      {"no owner vouches; a pending contact never counts", kCarolMailbox, bob2_key_, true},
      {"nobody owns the mailbox", "mb-none", bob2_key_, false},
  };
  // A disagreement needs at least one owner of the mailbox and none that vouches. With no owner at
  // all, as for "mb-none", there is no pin to disagree with.
  for (const auto& c : cases) {
    EXPECT_EQ(own_pin_disagrees(db(), c.mailbox, c.key), c.disagrees) << c.name;
  }
  t::FailingReads failing(db());
  // The same mailbox and key disagreed just above. When the contacts cannot be read the answer is
  // false, which means only that no disagreement was found, not that somebody vouches for the key.
  EXPECT_FALSE(own_pin_disagrees(db(), kCarolMailbox, bob2_key_));
}

}  // namespace
}  // namespace messenger_app::groups::v2
