// The devices of one account and a contact over three real relays on loopback: two devices of
// account A (the second linked with an Olm account of its own) publish their prekeys and join
// the account's device list, the second adopting the first's list and publishing one version
// above it; contact B resolves both as send targets, and a prekey fetch at a device's prekey
// mailbox gives a bundle of that device's own account.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_app/multidevice/device_prekeys.h"
#include "messenger_app/multidevice/prekey_jobs.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/device_list_publication.h"
#include "messenger_app/registration/identity_root.h"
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

}  // namespace
}  // namespace e2e
