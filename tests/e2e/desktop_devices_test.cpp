// The account's own devices through the desktop's device commands: a profile unlocked with its
// real messaging worker over three real relays on loopback shows its device list, publishes it,
// registers for the mirror sync and runs one, whose count its event poll reports; a contact
// that has the account key pinned then finds the device among the account's send targets.
#include <gtest/gtest.h>

#include "app_lib/registration/device_commands.h"
#include "desktop_people.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_app/multidevice/device_prekeys.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_store/kv.h"

namespace e2e {
namespace {

namespace registration = messenger_app::registration;

constexpr std::string_view kAlice = "c-alice";

class DesktopDevices : public DesktopPeople {
 protected:
  DesktopDevices() : DesktopPeople(3) {}
};

TEST_F(DesktopDevices, TheListGoesOutAndTheMirrorSyncRuns) {
  DesktopSide& alice = open("alice", 3);
  DesktopSide& bob = open("bob", 5);

  auto rows = app_lib::list_devices(*alice.state);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE((*rows)[0].is_self);
  registration::SendTarget own;
  std::string account_mailbox;
  std::array<uint8_t, 32> account_key{};
  {
    auto backend = alice.state->lock();
    own = {MUST(registration::device_fp_hex(store_of(*backend->db))),
           MUST(messenger_app::multidevice::self_prekey_header(store_of(*backend->db)))};
    account_mailbox = MUST(messenger_app::multidevice::account_mailbox(store_of(*backend->db)));
    account_key =
        MUST(registration::account_identity_seedless(store_of(*backend->db))).public_key_bytes();
  }
  EXPECT_EQ((*rows)[0].pubkey, own.device_fp);

  ASSERT_TRUE(app_lib::republish_devices(*alice.state).has_value());
  ASSERT_TRUE(app_lib::md_register(*alice.state).has_value());
  ASSERT_TRUE(app_lib::md_sync(*alice.state).has_value());
  // The worker runs its jobs in order: the sync's count comes after the list went out.
  auto synced = alice.wait_for("sync", "multidevice");
  ASSERT_TRUE(synced);
  EXPECT_TRUE(synced->ok) << synced->detail;
  EXPECT_EQ(synced->count, 0u);

  auto backend = bob.state->lock();
  messenger_store::EncryptedDb& db = store_of(*backend->db);
  ASSERT_TRUE(
      messenger_store::put_blob(db, registration::contact_account_pubkey_key(kAlice), account_key)
          .has_value());
  const auto targets = registration::contact_send_devices(
      db, kAlice, account_mailbox, messenger_relay_client::TransportConfig::direct());
  ASSERT_TRUE(targets);
  EXPECT_EQ(*targets, std::vector<registration::SendTarget>{own});
}

}  // namespace
}  // namespace e2e
