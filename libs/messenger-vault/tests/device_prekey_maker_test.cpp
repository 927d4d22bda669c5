/*
 * Runs prekey maintenance once with a real device identity in place of a fake one, and checks that
 * the resulting keys are signed, distinct and fit for publication.
 */
#include "messenger_vault/device_prekey_maker.h"

#include <gtest/gtest.h>

#include <set>

#include "base/encoding.h"
#include "messenger_crypto/identity_public_key.h"

namespace messenger_vault::prekey {
namespace {

TEST(DevicePrekeyMaker, MaintainsWithARealDeviceIdentity) {
  auto identity = messenger_crypto::DeviceIdentity::create();
  DevicePrekeyMaker maker(identity);
  PrekeyState state =
      PrekeyState::new_for_device_set(base::as_bytes("first"), 0, 0, base::as_bytes("devices"));
  SignedPrekeySlot<messenger_crypto::SignedPrekey> slot;
  std::vector<messenger_crypto::OneTimePrekey> one_time;

  // The state was made at height 0, so its key has reached exactly the rotation age, and its empty
  // stock calls for a full refill of 100. The maker serves both roles.
  auto report = state.maintain(kSignedPrekeyBlocks, maker, slot, maker, one_time);
  EXPECT_TRUE(report.rotated);
  EXPECT_EQ(report.one_time_generated, 100u);
  EXPECT_EQ(report.republish, RepublishReason::Rotated);

  // The state holds the record's JSON, and the record is signed by the identity key.
  ASSERT_TRUE(slot.record.has_value());
  EXPECT_EQ(base::as_text(state.signed_prekey.view()), wire_json::to_json(*slot.record));
  auto raw_key = MUST(base::from_base64(slot.record->key_b64, base::Base64::StandardAnyPadding));
  ASSERT_EQ(raw_key.size(), 32u);
  // The signature covers the 32 decoded key bytes, not their base64 text.
  EXPECT_TRUE(messenger_crypto::verify_identity_signature(identity.public_key().ed25519_b64,
                                                          raw_key, slot.record->signature_b64)
                  .has_value());
  EXPECT_TRUE(identity.build_publication_keeping_signed_prekey(*slot.record, 0, 1).has_value());

  // A set drops duplicates, so 100 entries mean that no key came twice.
  std::set<std::string> distinct;
  for (const auto& key : one_time) distinct.insert(key.key_b64);
  EXPECT_EQ(distinct.size(), 100u);
  EXPECT_EQ(state.one_time_remaining, 100u);
}

}  // namespace
}  // namespace messenger_vault::prekey
