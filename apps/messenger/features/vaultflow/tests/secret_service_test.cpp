/*
 * Runs the keyring, profile and registry code against a real Secret Service on a session bus of
 * its own. It first sends raw bytes through the backend, then creates a passwordless profile,
 * unlocks it and forgets its key, and last does the same kind of round trip for the registry key.
 * The bus must be started before the system keystore is fetched, and the test is skipped where the
 * daemons are missing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "messenger_app/vaultflow/registry.h"
#include "messenger_app/vaultflow/unlock.h"
#include "messenger_app/testing/private_session_bus.h"

namespace {

using messenger_app::testing::EnvGuard;
using messenger_app::testing::PrivateSessionBus;
using namespace messenger_app::vaultflow;
using keystore::KeyringStoreOutcome;

// The real keyring: binary secrets (zero bytes included) are stored, read back and deleted,
// and a profile created without a password unlocks from it and is forgotten with it.
TEST(SecretServiceKeyring, ProfileAndRegistryKeysRoundTrip) {
  EnvGuard off("TAVRIN_DISABLE_KEYRING", nullptr);
  PrivateSessionBus bus(true);
  if (!bus.started()) GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon";
  keystore::Keystore& store = keystore::system_keystore();
  // Zeros at both ends and in the middle, and the bytes 10 and 13, would be lost if the secret
  // passed as a C string or as a line of text.
  const base::Bytes secret = {0, 1, 0, 255, 10, 13, 0};
  EXPECT_EQ(keystore::store_verified(store, "tavrin-test-entry", secret),
            KeyringStoreOutcome::StoreVerified);
  auto back = keystore::load(store, "tavrin-test-entry");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(base::Bytes(back->view().begin(), back->view().end()), secret);
  keystore::delete_entry(store, "tavrin-test-entry");
  EXPECT_FALSE(keystore::load(store, "tavrin-test-entry").has_value());

  messenger_app::testing::TempDir root;
  DescriptorInputs inputs;
  inputs.account_kind = "open";
  auto seed = messenger_vault::seed::IdentitySeed::generate();
  auto created = init_profile_full(store, root.path() / "p", std::nullopt,
                                   messenger_vault::container::Network::Mainnet, seed, inputs);
  ASSERT_TRUE(created.has_value()) << display(created.error());
  ProfileMeta meta = MUST(read_profile_meta(root.path() / "p"));
  // Shows that the key really went to the keyring; with the fallback to disk the unlock below
  // would prove nothing about it.
  EXPECT_TRUE(meta.key_in_keyring);
  auto unlocked = unlock_full(store, root.path() / "p", std::nullopt);
  ASSERT_TRUE(unlocked.has_value()) << display(unlocked.error());
  EXPECT_EQ(unlocked->profile_key, created->profile_key);
  forget_device_key(store, root.path() / "p");
  // With the entry gone the profile's files are still there, but the key is reported as withheld.
  EXPECT_EQ(unlock_full(store, root.path() / "p", std::nullopt).error().kind,
            AppError::Kind::KeyWithheld);

  auto registry = registry_key(store, root.path());
  ASSERT_TRUE(registry.has_value());
  // The second call has to fetch the same key back through the service.
  EXPECT_EQ(*registry_key(store, root.path()), *registry);
  std::ifstream in(root.path() / "registry.key.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto record = MUST(wire_json::from_json<RegistryKeyMeta>(text));
  EXPECT_TRUE(record.key_in_keyring);
  // The entry's name is known only from the record, so the record is parsed first and the entry is
  // removed by that id.
  keystore::delete_entry(store, record.key_id);
}

}  // namespace
