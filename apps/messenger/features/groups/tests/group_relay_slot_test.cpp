// The group relay pin in a real profile database: versions that rise with every descriptor,
// damaged pins read as none, the primary endpoint, and the account key that signs.
#include "messenger_app/groups/group_relay_slot.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/codec.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups {
namespace {

using messenger_app::testing::put;
using messenger_app::testing::TempDir;
using messenger_registration::group_relay::GroupRelayDescriptor;

// Checks building, pinning and reading back a group's relay descriptor in a scratch profile
// database. Each test goes through build, which calls build_and_pin_group_relay and parses the
// returned JSON, and then compares the result with what load_group_relay_pin or
// group_relay_endpoint reads from the same database. The root stored in SetUp must be there before
// the first build, since the signing account identity is derived from it.
class GroupRelaySlot : public ::testing::Test {
 protected:
  void SetUp() override {
    // A seedless profile whose account identity hangs on a detached root.
    put(db_, "reg_compartment_root_v2", base::Bytes(32, 0x21));
  }

  GroupRelayDescriptor build(std::string_view group,
                             std::vector<std::string> endpoints = {"https://relay.example"}) {
    auto json = build_and_pin_group_relay(db_, group, base::Bytes{1, 2, 3}, std::move(endpoints));
    EXPECT_TRUE(json.has_value()) << (json ? "" : json.error());
    return MUST(wire_json::from_json<GroupRelayDescriptor>(json.value_or(base::Bytes{})));
  }

  // Declared before db_ so that it is destroyed after it: the database is closed while its
  // directory still exists.
  TempDir dir_;
  messenger_store::EncryptedDb db_ = messenger_app::testing::scratch_db(dir_);
};

TEST_F(GroupRelaySlot, EveryDescriptorRaisesTheVersionAndIsPinned) {
  EXPECT_FALSE(load_group_relay_pin(db_, "g"));
  GroupRelayDescriptor first = build("g");
  EXPECT_EQ(first.version, 1u);
  EXPECT_TRUE(first.verify());
  // The descriptor's admin key must be the account identity's public key, which ties the signature
  // checked above to this profile.
  auto account = MUST(registration::account_identity_seedless(db_));
  EXPECT_EQ(base::Bytes(account.public_key_bytes().begin(), account.public_key_bytes().end()),
            first.admin_pubkey);
  EXPECT_EQ(load_group_relay_pin(db_, "g"), first);

  GroupRelayDescriptor second = build("g");
  EXPECT_EQ(second.version, 2u);
  // Versions are counted per group: "g" is already at 2 while "other" starts at 1.
  EXPECT_EQ(build("other").version, 1u);
  EXPECT_EQ(load_group_relay_pin(db_, "g"), second);
}

TEST_F(GroupRelaySlot, VersionStaysAtTheTopAndADamagedPinStartsAgain) {
  GroupRelayDescriptor top = build("g");
  // One more than this maximum would wrap to 0 and make a new descriptor look older than the
  // pinned one, so the version has to stay where it is.
  top.version = std::numeric_limits<uint64_t>::max();
  put(db_, group_relay_pin_key("g"), base::as_bytes(wire_json::to_json(top)));
  EXPECT_EQ(build("g").version, std::numeric_limits<uint64_t>::max());

  // Cut-off JSON counts as no pin, so the next build has no earlier version to raise and yields 1
  // again.
  put(db_, group_relay_pin_key("g"), base::as_bytes("{\"group_id\":"));
  EXPECT_FALSE(load_group_relay_pin(db_, "g"));
  EXPECT_FALSE(group_relay_endpoint(db_, "g"));
  EXPECT_EQ(build("g").version, 1u);
}

TEST_F(GroupRelaySlot, EndpointIsThePinsFirstNonBlankOneAsItStands) {
  EXPECT_FALSE(group_relay_endpoint(db_, "g"));
  // Blank entries are skipped, but the chosen endpoint keeps its surrounding spaces: trimming
  // serves only the blank test.
  build("g", {" \t", " https://second.example "});
  EXPECT_EQ(group_relay_endpoint(db_, "g"), " https://second.example ");
  build("g", {" ", ""});
  EXPECT_FALSE(group_relay_endpoint(db_, "g"));
}

TEST_F(GroupRelaySlot, FailuresReturnTheirTextAndKeepThePreviousPin) {
  GroupRelayDescriptor pinned = build("g");
  // While the callback returns true, database operations are cancelled. It is switched back before
  // the pin is read, because that read would otherwise be cancelled too.
  ASSERT_TRUE(db_.cancel_operations_when([] { return true; }));
  auto unwritten = build_and_pin_group_relay(db_, "g", base::Bytes{1}, {"https://x"});
  ASSERT_TRUE(db_.cancel_operations_when([] { return false; }));
  ASSERT_FALSE(unwritten);
  EXPECT_FALSE(unwritten.error().empty());
  EXPECT_EQ(load_group_relay_pin(db_, "g"), pinned);

  // A root one byte short of the 32 stored in SetUp gives no account identity, so the build fails
  // before it can replace the pin.
  put(db_, "reg_compartment_root_v2", base::Bytes(31, 0x21));
  auto refused = build_and_pin_group_relay(db_, "g", base::Bytes{1}, {"https://x"});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(load_group_relay_pin(db_, "g"), pinned);
}

}  // namespace
}  // namespace messenger_app::groups
