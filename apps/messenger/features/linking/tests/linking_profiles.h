// A donor profile on a real SQLCipher file (full profile from a fixed seed, with its device
// identity, owner token and generation 5) and the new device's profile made from a bundle, for
// the tests of device linking. Single-threaded test helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "messenger_app/linking/migration_bundle.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/device_keys.h"

namespace messenger_app::messaging {

namespace t = messenger_app::testing;
using messenger_crypto::DeviceIdentity;
using messenger_vault::container::Network;
using messenger_vault::seed::IdentitySeed;

// Gives each test a fresh donor profile and a way to link a second profile to it. SetUp fills the
// donor with fixed values, donor_bundle exports it as plain bytes, and link turns such bytes into
// a profile in a sibling directory under the same keystore. The constant is the generation SetUp
// stores: four bytes, lowest first, so {5, 0, 0, 0} reads back as 5.
inline constexpr uint8_t kDonorGeneration[4] = {5, 0, 0, 0};

inline vaultflow::DescriptorInputs inputs_for(std::string account_kind) {
  vaultflow::DescriptorInputs inputs;
  inputs.account_kind = std::move(account_kind);
  return inputs;
}

// Rebuilds the account from the slot's private blob, so a test can sign with it as well as compare
// public keys.
inline DeviceIdentity account_of(messenger_store::EncryptedDb& db, std::string_view slot) {
  auto row = MUST(messenger_store::get_crypto_identity(db, slot));
  EXPECT_TRUE(row.has_value());
  return MUST(DeviceIdentity::deserialize(row->private_blob.view()));
}

class LinkingProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = vaultflow::init_profile_full(
        keystore_, dir_.path() / "donor", std::nullopt, Network::Testnet,
        IdentitySeed(base::Secret<32>::from(t::byte_range(32, 9))), inputs_for("open"));
    ASSERT_TRUE(created.has_value()) << vaultflow::display(created.error());
    donor_.emplace(std::move(created->db));
    ASSERT_TRUE(ensure_device_identity(*donor_));
    // Fixed bytes, because the tests compare the linked profile's token with this same range.
    t::put(*donor_, messenger_store::kOwnerTokenKey, t::byte_range(16, 100));
    t::put(*donor_, "identity_generation", kDonorGeneration);
  }

  // A failed export is recorded as a test failure and yields empty bytes, so the test itself runs
  // on.
  base::Bytes donor_bundle() {
    auto bundle = export_enrollment_bundle(*donor_);
    EXPECT_TRUE(bundle.has_value());
    return bundle ? base::Bytes(bundle->view().begin(), bundle->view().end()) : base::Bytes{};
  }

  // A test can pass its own import step, for instance one that fails partway; otherwise the real
  // import runs.
  base::Result<vaultflow::OpenedProfile, std::string> link(
      base::ByteView bundle, const ImportStep& import = import_migration_bundle) {
    return create_profile_from_pairing(keystore_, linked_dir(), std::nullopt, Network::Testnet,
                                       bundle, inputs_for("open"), import);
  }
  std::filesystem::path linked_dir() const { return dir_.path() / "linked"; }

  // Declared first and so destroyed last: the donor database closes before the directory holding
  // its file goes.
  t::TempDir dir_;
  t::MemoryKeystore keystore_;
  std::optional<messenger_store::EncryptedDb> donor_;
};

}  // namespace messenger_app::messaging
