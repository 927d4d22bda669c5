// This device's own entry in the account's device list on a real profile database: added with
// the header of its own "primary" account, left alone (nothing stored) while that header holds,
// replaced in place when it changed, refused as a sixth device and while a rotation recovery is
// pending.
#include "messenger_app/registration/self_device.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/multidevice/device_prekeys.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {
namespace {

namespace t = messenger_app::testing;
using messenger_registration::device_list::DeviceEntry;

// The key is the fill byte repeated 32 times, so different fills give different devices. The time
// added and the prekey bundle stay at their defaults.
DeviceEntry other_device(uint8_t fill) {
  return {.device_pubkey = base::Bytes(32, fill), .platform = "linux", .label = "другое"};
}

class SelfDevice : public ::testing::Test {
 protected:
  void SetUp() override { t::put(db_, "identity_seed", t::byte_range(32, 0x40)); }

  // Adds the entries one by one under the account's identity, in the order given, and saves once
  // at the end. The returned list is the one saved, so a test can compare later results with it.
  DeviceList store_list(std::vector<DeviceEntry> entries) {
    const auto account = MUST(account_identity_seedless(db_));
    DeviceList list = MUST(local_device_list(db_));
    for (auto& e : entries) MUST(list.add_device(account, std::move(e)));
    MUST(save_device_list(db_, list));
    return list;
  }
  base::Bytes own_key() {
    const DevicePublicKey key = MUST(device_pubkey(db_));
    return base::Bytes(key.begin(), key.end());
  }
  // The raw row, or nothing when no list was ever stored. Comparing it before and after a call
  // shows a rewrite that the parsed list could hide.
  std::optional<base::Bytes> stored_list() {
    return messenger_store::get_blob(db_, messenger_store::kDeviceListKey);
  }

  t::TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in declaration
  // order and destroyed in reverse, which closes the database before its directory goes.
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
};

TEST_F(SelfDevice, TheOwnEntryCarriesThePrimaryAccountsHeaderAndIsStoredOnce) {
  // A linked profile keeps the donor's account; the entry is of this device's own.
  MUST(messaging::store_own_account(db_, "donor-primary",
                                    messenger_crypto::DeviceIdentity::create()));
  // Gives the profile a stored rotation state, which the check of the pending republish reason
  // further down dereferences.
  MUST(save_prekey_rotation_state(
      db_, messenger_vault::prekey::PrekeyState::new_for_device_set(base::as_bytes("sp"), 1, 0,
                                                                    {})));

  // An empty label makes the entry take the default one, checked below.
  const DeviceList first = MUST(ensure_self_device(db_, ""));
  EXPECT_EQ(first.version, 1u);
  ASSERT_EQ(first.devices.size(), 1u);
  const DeviceEntry& own = first.devices[0];
  EXPECT_EQ(own.device_pubkey, own_key());
  EXPECT_EQ(own.platform, "linux");
  EXPECT_EQ(own.label, "Это устройство");
  EXPECT_GT(own.added_at, 1'700'000'000);
  EXPECT_EQ(own.prekey_bundle, MUST(multidevice::self_prekey_header(db_)));
  const auto row = MUST(messenger_store::get_crypto_identity(db_, messaging::kPrimarySlot)).value();
  // The header's identity, written back to JSON, must equal the public blob in the primary slot's
  // row, which ties the entry to that account.
  const auto header =
      MUST(wire_json::from_json<messenger_crypto::PublishedHeader>(base::ByteView(own.prekey_bundle)));
  EXPECT_EQ(wire_json::to_json(header.identity), base::as_text(row.public_blob));
  EXPECT_TRUE(first.verify());
  EXPECT_EQ(MUST(local_device_list(db_)), first);
  EXPECT_EQ(prekey_rotation_state(db_)->pending,
            messenger_vault::prekey::RepublishReason::DeviceChanged);

  // Unchanged: nothing is written (a write would fail here) and the version stays.
  t::refuse_kv_writes(db_, std::string(messenger_store::kDeviceListKey));
  // A new label alone is no change: the whole list must compare equal, so the default label from
  // the first call stays.
  EXPECT_EQ(MUST(ensure_self_device(db_, "ноутбук")), first);
}

TEST_F(SelfDevice, AChangedHeaderReplacesTheOwnEntryInPlace) {
  // Holds this device's real key but a three-byte bundle that can't match the current header,
  // which forces a replacement. The time of 5 shows whether it is refreshed.
  DeviceEntry stale{.device_pubkey = own_key(), .platform = "linux", .label = "старое",
                    .added_at = 5, .prekey_bundle = {1, 2, 3}};
  // The own entry sits between two others, so removing it and appending a new one would shift
  // positions and fail the checks below.
  const DeviceList before = store_list({other_device(0x11), stale, other_device(0x22)});

  const DeviceList after = MUST(ensure_self_device(db_, "ноутбук"));
  // The replacement is a single version step.
  EXPECT_EQ(after.version, before.version + 1);
  ASSERT_EQ(after.devices.size(), 3u);
  EXPECT_EQ(after.devices[0], before.devices[0]);
  EXPECT_EQ(after.devices[2], before.devices[2]);
  EXPECT_EQ(after.devices[1].device_pubkey, own_key());
  EXPECT_EQ(after.devices[1].label, "ноутбук");
  EXPECT_GT(after.devices[1].added_at, 5);
  EXPECT_EQ(after.devices[1].prekey_bundle, MUST(multidevice::self_prekey_header(db_)));
  EXPECT_TRUE(after.verify());
}

TEST_F(SelfDevice, ASixthDeviceIsRefusedAndTheListKept) {
  // Five entries, none with this device's key, so its own would be the sixth.
  store_list({other_device(1), other_device(2), other_device(3), other_device(4), other_device(5)});
  const auto stored = stored_list();
  EXPECT_EQ(ensure_self_device(db_, "").error(), "device list full (max 5)");
  EXPECT_EQ(stored_list(), stored);
  EXPECT_EQ(MUST(local_device_list(db_)).devices.size(), 5u);
}

TEST(SelfDeviceMarker, APendingRotationRecoveryRefusesTheEntry) {
  struct Case {
    base::Bytes marker;
    // Only an empty marker or a single zero byte counts as not pending. Two zero bytes are
    // refused, so the length matters as well as the value.
    bool refused;
  } cases[] = {{{0x01}, true}, {{0x00, 0x00}, true}, {{}, false}, {{0x00}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.marker));
    // Each case gets its own profile, so a list stored by one can't affect the next.
    t::TempDir dir;
    auto db = t::scratch_db(dir);
    t::put(db, "identity_seed", t::byte_range(32, 0x40));
    t::put(db, kRotationRecoveryPendingKey, c.marker);
    auto entry = ensure_self_device(db, "");
    if (c.refused) {
      EXPECT_EQ(entry.error(), "identity-rotation-pending");
      // The refusal must come before anything is stored: no list row may exist.
      EXPECT_FALSE(messenger_store::get_blob(db, messenger_store::kDeviceListKey));
    } else {
      // Version 1 means the own entry was the first change to a new list.
      EXPECT_EQ(MUST(std::move(entry)).version, 1u);
    }
  }
}

}  // namespace
}  // namespace messenger_app::registration
