#include "messenger_app/vaultflow/keystore.h"

#include <gtest/gtest.h>

#include <chrono>

#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/private_session_bus.h"
#include "messenger_app/testing/profile_test_support.h"

namespace {

using messenger_app::testing::EnvGuard;
using messenger_app::testing::MemoryKeystore;
using messenger_app::testing::PrivateSessionBus;
using namespace messenger_app::vaultflow;
using keystore::KeyringStoreOutcome;

TEST(Keystore, StoreVerifiedOutcomes) {
  struct Case {
    const char* name;
    bool available;
    bool flip_reads;
    bool switched_off;
    KeyringStoreOutcome outcome;
    // Whether an entry remains after the call. A mismatch must leave none, so a value that read
    // back wrongly cannot be loaded later as if it were the key.
    bool entry_left;
  };
  const Case cases[] = {
      {"verified", true, false, false, KeyringStoreOutcome::StoreVerified, true},
      {"keyring refuses", false, false, false, KeyringStoreOutcome::StoreUnavailable, false},
      {"read back differs", true, true, false, KeyringStoreOutcome::StoreMismatch, false},
      {"switched off", true, false, true, KeyringStoreOutcome::StoreUnavailable, false},
  };
  base::Bytes secret = messenger_app::testing::byte_range(32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The switch is set afresh for each case; the last one keeps the store available, so its
    // refusal can come from the switch alone.
    EnvGuard env("TAVRIN_DISABLE_KEYRING", c.switched_off ? "1" : nullptr);
    MemoryKeystore store;
    store.set_available(c.available);
    store.set_flip_reads(c.flip_reads);
    EXPECT_EQ(keystore::store_verified(store, "acct", secret), c.outcome);
    EXPECT_EQ(store.entry("acct").has_value(), c.entry_left);
    if (c.entry_left) {
      EXPECT_EQ(*store.entry("acct"), secret);
    }
  }
}

TEST(Keystore, EmptySwitchValueTurnsTheKeyringOffForReadsButNotForDeletion) {
  MemoryKeystore store;
  store.put_entry("acct", messenger_app::testing::byte_range(32));
  // Being set is what counts, not the value: an empty string switches the keyring off as "1" does.
  // The entry is put in first, so the failed load below shows the switch at work and not an empty
  // store.
  EnvGuard env("TAVRIN_DISABLE_KEYRING", "");
  EXPECT_TRUE(keystore::disabled());
  EXPECT_FALSE(keystore::load(store, "acct").has_value());
  // Deletion ignores the switch, otherwise a key could not be removed while the keyring is off.
  keystore::delete_entry(store, "acct");
  EXPECT_EQ(store.size(), 0u);
}

// No D-Bus session answers here: the Secret Service backend must give up at once.
TEST(Keystore, SecretServiceWithoutASessionBusFailsFast) {
  EnvGuard off("TAVRIN_DISABLE_KEYRING", nullptr);
  EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavrin-test-bus");
  EnvGuard display("DISPLAY", nullptr);
  auto start = std::chrono::steady_clock::now();
  keystore::Keystore& store = keystore::system_keystore();
  EXPECT_EQ(
      keystore::store_verified(store, "tavrin-test-entry", messenger_app::testing::byte_range(32)),
      KeyringStoreOutcome::StoreUnavailable);
  EXPECT_FALSE(keystore::load(store, "tavrin-test-entry").has_value());
  keystore::delete_entry(store, "tavrin-test-entry");
  // One limit covers the store, the load and the deletion together, so none of them may sit out a
  // long wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// No Secret Service on the bus: the probe, not a D-Bus time-out, must answer.
TEST(Keystore, SecretServiceOnABusWithoutItFailsFast) {
  EnvGuard off("TAVRIN_DISABLE_KEYRING", nullptr);
  PrivateSessionBus bus(false);
  if (!bus.started()) GTEST_SKIP() << "dbus-daemon is not installed";
  auto start = std::chrono::steady_clock::now();
  keystore::Keystore& store = keystore::system_keystore();
  EXPECT_EQ(
      keystore::store_verified(store, "tavrin-test-entry", messenger_app::testing::byte_range(32)),
      KeyringStoreOutcome::StoreUnavailable);
  EXPECT_FALSE(keystore::load(store, "tavrin-test-entry").has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
