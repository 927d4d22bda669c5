// The devices of one account and a contact over three real relays on loopback: two devices of
// account A (the second linked with an Olm account of its own) publish their prekeys and join
// the account's device list, the second adopting the first's list and publishing one version
// above it; contact B resolves both as send targets, and a prekey fetch at a device's prekey
// mailbox gives a bundle of that device's own account. A device the account removed stays
// removed: it learns so from the newer list and adds itself back neither there nor through a
// list of its own that the other device fetches.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_app/multidevice/device_prekeys.h"
#include "messenger_app/multidevice/prekey_jobs.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_app/registration/device_list_swarm.h"
#include "messenger_app/registration/device_list_publication.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/self_device.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace t = messenger_app::testing;
namespace registration = messenger_app::registration;
namespace multidevice = messenger_app::multidevice;
using registration::SendTarget;

constexpr std::string_view kAlice = "c-alice";

// One profile on its own SQLCipher file.
struct Profile {
  t::TempDir dir;
  messenger_store::EncryptedDb db = t::scratch_db(dir);
};

class DeviceLists : public ::testing::Test {
 protected:
  void SetUp() override {
    auto relays = start_plain_relays(3);
    ASSERT_TRUE(relays);
    relays_ = std::move(*relays);
    for (const auto& relay : relays_) bases_.push_back(relay.base);
    // Both devices of A come from one identity seed: one account key, one blinding key.
    for (Profile* device : {&a1_, &a2_}) {
      t::put(device->db, "identity_seed", t::byte_range(32, 0x40));
    }
    for (Profile* profile : {&a1_, &a2_, &b_}) {
      ASSERT_TRUE(messenger_app::swarm_routing::testing::store_swarm_of_bases(profile->db, bases_));
    }
  }

  SendTarget target_of(Profile& device) {
    return {MUST(registration::device_fp_hex(device.db)),
            MUST(multidevice::self_prekey_header(device.db))};
  }
  std::string primary_identity(Profile& device) {
    auto row = MUST(messenger_store::get_crypto_identity(device.db, messenger_app::messaging::kPrimarySlot));
    return row ? std::string(base::as_text(row->public_blob)) : "";
  }

  // Both devices of A joined into one list: device 1 first, device 2 one version above it, and
  // device 1 holding that list too.
  void link_both() {
    for (Profile* device : {&a1_, &a2_, &a1_}) {
      ASSERT_TRUE(multidevice::publish_device_prekeys(device->db, {}));
      auto joined = registration::link_self_into_device_list(device->db, {});
      ASSERT_TRUE(joined) << joined.error();
    }
    ASSERT_EQ(MUST(registration::local_device_list(a1_.db)).devices.size(), 2u);
  }
  base::Bytes key_of(Profile& device) {
    const auto key = MUST(registration::device_pubkey(device.db));
    return base::Bytes(key.begin(), key.end());
  }
  // The newest list of A that the relays hand out.
  registration::DeviceList newest_on_relays() {
    std::vector<messenger_relay_client::RelayClient> clients;
    for (const auto& base : bases_)
      clients.push_back(messenger_relay_client::RelayClient::with_transport(base, {}).value());
    const auto account = MUST(registration::account_identity_seedless(a1_.db));
    return MUST(registration::fetch_device_list_over_swarm(clients, account.public_key_bytes()));
  }
  static bool names(const registration::DeviceList& list, const base::Bytes& key) {
    return std::ranges::any_of(list.devices,
                               [&](const auto& entry) { return entry.device_pubkey == key; });
  }
  // Device 2 is told it was unlinked, holds the list without itself and sends nothing more.
  void expect_unlinked(uint64_t version) {
    const std::string unlinked(registration::kDeviceUnlinkedText);
    auto synced = registration::link_self_into_device_list(a2_.db, {});
    ASSERT_FALSE(synced) << "device 2 joined the list again";
    EXPECT_EQ(synced.error(), unlinked);
    EXPECT_TRUE(registration::device_unlinked(a2_.db));
    const auto mark = MUST(messenger_store::read_blob(a2_.db, registration::kDeviceUnlinkedKey));
    ASSERT_TRUE(mark);
    EXPECT_EQ(base::as_text(*mark), std::to_string(version));
    const auto held = MUST(registration::local_device_list(a2_.db));
    EXPECT_EQ(held.version, version);
    EXPECT_FALSE(names(held, key_of(a2_)));
    // Asked again, and through every road that would add it back, it refuses.
    EXPECT_EQ(registration::link_self_into_device_list(a2_.db, {}).error(), unlinked);
    EXPECT_EQ(registration::publish_device_list(a2_.db, {}).error(), unlinked);
    EXPECT_EQ(registration::ensure_self_device(a2_.db, "").error(), unlinked);
    EXPECT_EQ(MUST(registration::local_device_list(a2_.db)), held);
  }

  void remove_while_it_edits(uint64_t above);

  std::vector<PlainRelay> relays_;
  std::vector<std::string> bases_;
  Profile a1_, a2_, b_;
};

TEST_F(DeviceLists, TwoDevicesJoinOneListAndTheContactSealsToBoth) {
  const std::string mailbox = MUST(multidevice::account_mailbox(a1_.db));
  ASSERT_EQ(MUST(multidevice::account_mailbox(a2_.db)), mailbox);

  // Device 1 publishes first: its list has itself alone.
  ASSERT_TRUE(multidevice::publish_device_prekeys(a1_.db, {}));
  auto first = registration::link_self_into_device_list(a1_.db, {});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->version, 1u);
  ASSERT_EQ(first->devices.size(), 1u);

  // Device 2, linked with an account of its own, adopts that list and publishes one above it.
  ASSERT_TRUE(multidevice::publish_device_prekeys(a2_.db, {}));
  EXPECT_NE(primary_identity(a2_), primary_identity(a1_));
  auto second = registration::link_self_into_device_list(a2_.db, {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->version, 2u);
  ASSERT_EQ(second->devices.size(), 2u);
  EXPECT_EQ(base::to_hex(second->devices[0].device_pubkey), target_of(a1_).device_fp);

  // Device 1 joins again: the newer list already carries it as it is, so it is published as is.
  auto again = registration::link_self_into_device_list(a1_.db, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *second);

  // Contact B has A's account key pinned and seals to both devices, each with its own header.
  const auto account = MUST(registration::account_identity_seedless(a1_.db));
  t::put(b_.db, registration::contact_account_pubkey_key(kAlice), account.public_key_bytes());
  const auto targets = registration::contact_send_devices(b_.db, kAlice, mailbox, {});
  ASSERT_TRUE(targets);
  EXPECT_EQ(*targets, (std::vector<SendTarget>{target_of(a1_), target_of(a2_)}));
  EXPECT_EQ(MUST(messenger_store::read_blob(
                b_.db, registration::contact_device_list_max_version_key(kAlice))),
            base::Bytes{'2'});

  // Each device's prekey mailbox hands out a bundle of that device's own account.
  for (Profile* device : {&a1_, &a2_}) {
    const std::string prekeys = "prekeys:" + MUST(registration::device_fp_hex(device->db));
    bool fetched_one = false;
    for (const auto& base : bases_) {
      auto client = messenger_relay_client::RelayClient::with_transport(base, {}).value();
      auto fetched = client.fetch_prekey_bundle({prekeys, "contact-b"});
      ASSERT_TRUE(fetched) << base;
      auto bundle = messenger_crypto::PrekeyBundle::from_relay(fetched->signed_prekey_blob,
                                                               fetched->one_time_prekey_blob);
      ASSERT_TRUE(bundle) << base;
      EXPECT_TRUE(bundle->envelope_key);
      EXPECT_EQ(wire_json::to_json(bundle->identity), primary_identity(*device));
      fetched_one = fetched_one || fetched->one_time_prekey_blob.has_value();
    }
    EXPECT_TRUE(fetched_one);
  }
}

TEST_F(DeviceLists, TheSyncMailboxRegistersWithOneRelayLeft) {
  relays_[0].process->kill_hard();
  relays_[2].process->kill_hard();
  EXPECT_TRUE(multidevice::cached_md_register(a1_.db, {}));
  EXPECT_TRUE(multidevice::publish_device_prekeys(a1_.db, {}));
  EXPECT_TRUE(registration::publish_device_list(a1_.db, {}));
  relays_[1].process->kill_hard();
  const auto unavailable = messenger_app::messaging::MessagingError::relay(
      messenger_relay_client::RelayClientError::Kind::RelayUnavailable);
  EXPECT_EQ(multidevice::cached_md_register(a1_.db, {}).error(), unavailable);
  EXPECT_EQ(multidevice::publish_device_prekeys(a1_.db, {}).error(), unavailable);
  EXPECT_EQ(registration::publish_device_list(a1_.db, {}).error(),
            "device-list publish: no swarm member accepted the upload");
}

TEST_F(DeviceLists, ARemovedDeviceLearnsItAndDoesNotRejoin) {
  link_both();
  const auto removed = registration::remove_linked_device(a1_.db, key_of(a2_));
  ASSERT_TRUE(removed) << removed.error();
  ASSERT_TRUE(registration::link_self_into_device_list(a1_.db, {}));
  EXPECT_EQ(newest_on_relays(), *removed);

  // Device 2 syncs: it adopts the newer list without itself instead of joining it again.
  expect_unlinked(removed->version);

  // Device 1's next syncs find the list as it left it, on the relays too.
  for (int round = 0; round < 2; ++round) {
    auto again = registration::link_self_into_device_list(a1_.db, {});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *removed);
  }
  EXPECT_EQ(newest_on_relays(), *removed);
  EXPECT_FALSE(registration::device_unlinked(a1_.db));
}

// Device 2 changes its own entry while device 1 removes it, before either fetched the other's
// list: device 2's list, `above` versions above device 1's (0: the same version), names device 2, and it is the one on the relays. Device 1 neither takes device 2 back from
// it nor leaves it there, and device 2 learns it was unlinked.
void DeviceLists::remove_while_it_edits(uint64_t above) {
  link_both();
  const auto account = MUST(registration::account_identity_seedless(a2_.db));
  registration::DeviceList stale = MUST(registration::local_device_list(a2_.db));
  const uint64_t removal = MUST(registration::local_device_list(a1_.db)).version + 1;
  for (int edit = 0; stale.version < removal + above; ++edit) {
    auto own = std::ranges::find(stale.devices, key_of(a2_),
                                 &messenger_registration::device_list::DeviceEntry::device_pubkey);
    ASSERT_NE(own, stale.devices.end());
    auto entry = *own;
    entry.label = "laptop " + std::to_string(edit);
    ASSERT_TRUE(stale.add_device(account, entry));
  }
  ASSERT_TRUE(registration::store_device_list_change(a2_.db, stale));
  ASSERT_TRUE(registration::publish_device_list(a2_.db, {}));
  const auto removed = MUST(registration::remove_linked_device(a1_.db, key_of(a2_)));
  ASSERT_EQ(stale.version, removed.version + above);
  ASSERT_EQ(newest_on_relays(), stale);

  auto joined = registration::link_self_into_device_list(a1_.db, {});
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_FALSE(names(*joined, key_of(a2_)));
  EXPECT_GT(joined->version, stale.version);
  EXPECT_EQ(newest_on_relays(), *joined);

  expect_unlinked(joined->version);
  EXPECT_EQ(MUST(registration::link_self_into_device_list(a1_.db, {})), *joined);
}

TEST_F(DeviceLists, AListOfTheSameVersionNamingARemovedDeviceDoesNotBringItBack) {
  remove_while_it_edits(0);
}

TEST_F(DeviceLists, ANewerListNamingARemovedDeviceDoesNotBringItBack) {
  remove_while_it_edits(1);
}

}  // namespace
}  // namespace e2e
