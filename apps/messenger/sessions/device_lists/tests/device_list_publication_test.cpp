// Publishing the account's device list and joining this device into a list the account's
// other devices published, against scripted relays of the account swarm on a real profile
// database: the upload's form, one accepting relay among refusals, none, no swarm, the join's
// adoption rule and the version it publishes, and the unlinking of a device that a newer list
// left out.
#include "messenger_app/registration/device_list_publication.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/multidevice/device_prekeys.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_app/registration/device_list_due.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_app/registration/self_device.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {
namespace {

namespace t = messenger_app::testing;
using messenger_registration::device_list::DeviceEntry;

DeviceEntry other_device(uint8_t fill) {
  return {.device_pubkey = base::Bytes(32, fill), .platform = "linux", .label = "другое",
          .prekey_bundle = base::Bytes{fill}};
}

std::string header_value(const std::string& head, std::string_view name) {
  const std::string marker = "\r\n" + std::string(name) + ": ";
  const size_t at = head.find(marker);
  if (at == std::string::npos) return "<none>";
  const size_t start = at + marker.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

class DeviceListPublication : public ::testing::Test {
 protected:
  void SetUp() override { give_account(db_, t::bases_of(relays_)); }

  // The test account's seed in `db`, and `bases` as its swarm.
  static void give_account(messenger_store::EncryptedDb& db, const std::vector<std::string>& bases) {
    t::put(db, "identity_seed", t::byte_range(32, 0x40));
    ASSERT_TRUE(swarm_routing::testing::store_swarm_of_bases(db, bases));
  }

  std::vector<t::ScriptedRelay::Request> uploads() {
    std::vector<t::ScriptedRelay::Request> out;
    for (const auto& relay : relays_) {
      for (auto& request : relay->received()) {
        if (request.head.starts_with("POST /v1/devicelist/upload ")) out.push_back(request);
      }
    }
    return out;
  }
  // The list the account's other device published: version `version`, with `entries`.
  static DeviceList published_elsewhere(messenger_store::EncryptedDb& db, uint64_t version,
                                        std::vector<DeviceEntry> entries) {
    const auto account = MUST(account_identity_seedless(db));
    const auto& key = account.public_key_bytes();
    DeviceList list{.account_pubkey = base::Bytes(key.begin(), key.end()), .version = version,
                    .devices = std::move(entries)};
    MUST(list.sign(account));
    return list;
  }
  static DeviceEntry own_entry(messenger_store::EncryptedDb& db) {
    const auto key = MUST(device_pubkey(db));
    return {.device_pubkey = base::Bytes(key.begin(), key.end()), .platform = "linux",
            .label = "ноутбук", .prekey_bundle = MUST(multidevice::self_prekey_header(db))};
  }

  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
  t::ScriptedRelays relays_ = t::scripted_relays(3, 403);
};

TEST_F(DeviceListPublication, EveryRelayGetsTheListAndOneAcceptingIsEnough) {
  relays_[1]->answer(200, R"({"ok":true})");
  relays_[2]->drop();
  ASSERT_TRUE(publish_device_list(db_, {}));

  const DeviceList local = MUST(local_device_list(db_));
  ASSERT_EQ(local.devices.size(), 1u);
  EXPECT_EQ(local.version, 1u);
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& upload : sent) {
    EXPECT_EQ(upload.body, wire_json::to_json(local));
    EXPECT_EQ(header_value(upload.head, "x-account-hex"), base::to_hex(local.account_pubkey));
    EXPECT_EQ(header_value(upload.head, "x-list-version"), "1");
  }
}

TEST_F(DeviceListPublication, RefusalsEverywhereOrNoSwarmFail) {
  relays_[2]->drop();
  EXPECT_EQ(publish_device_list(db_, {}).error(),
            "device-list publish: no swarm member accepted the upload");
  EXPECT_EQ(uploads().size(), 3u);  // every relay was asked

  t::TempDir other_dir;
  auto other = t::scratch_db(other_dir);
  t::put(other, "identity_seed", t::byte_range(32, 0x40));
  EXPECT_EQ(publish_device_list(other, {}).error(),
            "device-list publish: no swarm member reachable (fail-closed)");
  // The join drops its failed fetch and reports the publication.
  EXPECT_EQ(link_self_into_device_list(other, {}).error(),
            "device-list publish: no swarm member reachable (fail-closed)");
}

TEST_F(DeviceListPublication, APendingRotationRecoveryPublishesNothing) {
  t::put(db_, kRotationRecoveryPendingKey, base::Bytes{0x01});
  for (auto& relay : relays_) relay->answer(200, "{}");
  EXPECT_EQ(publish_device_list(db_, {}).error(), "identity-rotation-pending");
  EXPECT_TRUE(uploads().empty());
}

TEST_F(DeviceListPublication, AStoppedJoinSendsAndStoresNothing) {
  for (auto& relay : relays_) relay->answer(200, "{}");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(link_self_into_device_list(db_, {}, stop.get_token()).error(), "RelayUnavailable");
  EXPECT_EQ(publish_device_list(db_, {}, stop.get_token()).error(),
            "device-list publish: no swarm member accepted the upload");
  for (const auto& relay : relays_) EXPECT_EQ(relay->requests(), 0);
}

TEST_F(DeviceListPublication, TheJoinAdoptsANewerListAndPublishesOneAboveItOnlyWhenItMust) {
  struct Case {
    std::string name;
    uint64_t remote_version;  // 0: the relays hold nothing readable
    bool lists_this_device;   // with its current header
    uint64_t published;
    size_t devices;
    uint8_t other;  // the other device the list ends with: 0x0a local, 0x0b remote
    bool holds_remote;  // the remote list's other device is in the joined one
    bool local_other = true;  // the local list names another device besides this one
  };
  const Case cases[] = {
      // A device whose list named only itself was never joined with the account's others.
      {"newer, without this device, which listed only itself", 5, false, 6, 2, 0x0b, true, false},
      {"newer, with this device current", 5, true, 5, 2, 0x0b, true},
      // Both changed the list once: the joined one holds every device, one version above.
      {"the same version, with a device only it holds", 2, false, 3, 3, 0x0a, true},
      {"older than the local list", 1, false, 2, 2, 0x0a, false},
      {"nothing on the relays", 0, false, 2, 2, 0x0a, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t::TempDir case_dir;
    messenger_store::EncryptedDb db = t::scratch_db(case_dir);
    ASSERT_NO_FATAL_FAILURE(give_account(db, {relays_[0]->base()}));
    // Locally: this device and one other at version 2 (after an older publication).
    {
      const auto account = MUST(account_identity_seedless(db));
      DeviceList local = MUST(local_device_list(db));
      if (c.local_other) MUST(local.add_device(account, other_device(0x0a)));
      MUST(local.add_device(account, own_entry(db)));
      MUST(save_device_list(db, local));
    }
    std::vector<DeviceEntry> remote_entries{other_device(0x0b)};
    if (c.lists_this_device) remote_entries.push_back(own_entry(db));
    const DeviceList remote = published_elsewhere(db, c.remote_version, remote_entries);
    relays_[0]->answer(200, c.remote_version == 0 ? "{}" : wire_json::to_json(remote));
    const size_t before = uploads().size();

    auto joined = link_self_into_device_list(db, {});
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(joined->version, c.published);
    ASSERT_EQ(joined->devices.size(), c.devices);
    EXPECT_EQ(joined->devices[0].device_pubkey, base::Bytes(32, c.other));
    EXPECT_EQ(std::ranges::any_of(joined->devices,
                                  [](const auto& d) { return d.device_pubkey == base::Bytes(32, 0x0b); }),
              c.holds_remote);
    EXPECT_EQ(*joined, MUST(local_device_list(db)));
    EXPECT_TRUE(joined->verify());
    EXPECT_FALSE(device_list_due(db));
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(header_value(sent.back().head, "x-list-version"), std::to_string(c.published));
    EXPECT_EQ(sent.back().body, wire_json::to_json(*joined));
  }
}

// Two devices this one removed, named by another device's list older than the local one, of the
// same version or newer: none is taken back, a list of the same version is outdone by one
// version, and an old list changes nothing (nor reads as one that dropped this device).
TEST_F(DeviceListPublication, DevicesThisOneRemovedAreNotTakenBack) {
  struct Case {
    std::string name;
    uint64_t remote_version;
    uint64_t published;
  };
  const Case cases[] = {
      {"older", 1, 2},
      {"the same version", 2, 3},
      {"newer", 5, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t::TempDir case_dir;
    messenger_store::EncryptedDb db = t::scratch_db(case_dir);
    ASSERT_NO_FATAL_FAILURE(give_account(db, {relays_[0]->base()}));
    const auto account = MUST(account_identity_seedless(db));
    DeviceList local = MUST(local_device_list(db));
    MUST(local.add_device(account, other_device(0x0a)));
    MUST(local.add_device(account, own_entry(db)));
    MUST(save_device_list(db, local));
    for (uint8_t gone : {0x0b, 0x0c}) MUST(note_removed_device(db, base::Bytes(32, gone)));
    const DeviceList remote = published_elsewhere(
        db, c.remote_version, {other_device(0x0b), other_device(0x0a), other_device(0x0c), own_entry(db)});
    relays_[0]->answer(200, wire_json::to_json(remote));

    auto joined = link_self_into_device_list(db, {});
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(joined->version, c.published);
    std::vector<base::Bytes> keys;
    for (const auto& entry : joined->devices) keys.push_back(entry.device_pubkey);
    EXPECT_EQ(keys, (std::vector<base::Bytes>{base::Bytes(32, 0x0a), own_entry(db).device_pubkey}));
    EXPECT_TRUE(joined->verify());
    EXPECT_FALSE(device_unlinked(db));
    // The swarm served a list that names them: the next sync joins again.
    EXPECT_TRUE(device_list_due(db));
    EXPECT_EQ(header_value(uploads().back().head, "x-list-version"), std::to_string(c.published));
  }
}

// This device removes a linked one while that one publishes its own list, one version up as
// the removal: the relays keep the later of the two, the linked device's, which names it. The
// join that published the removal leaves the list due, the next join outdoes the linked
// device's list, and the joins stay due until the swarm has served lists without it for the
// quiet time (the linked device may publish once more right after being outdone).
TEST_F(DeviceListPublication, ARemovalThatARemovedDeviceOutpublishedIsPublishedAgain) {
  const auto account = MUST(account_identity_seedless(db_));
  const DeviceEntry linked = other_device(0x0b);
  DeviceList local = MUST(local_device_list(db_));
  MUST(local.add_device(account, own_entry(db_)));
  MUST(local.add_device(account, linked));
  MUST(save_device_list(db_, local));
  const uint64_t both = local.version;
  const auto serve = [&](const DeviceList& list) {
    for (auto& relay : relays_) relay->answer(200, wire_json::to_json(list));
  };
  serve(local);
  const DeviceList removal = MUST(remove_linked_device(db_, linked.device_pubkey));
  ASSERT_EQ(removal.version, both + 1);

  // The removal's join fetched the list of both before the linked device published again.
  ASSERT_TRUE(link_self_into_device_list(db_, {}));
  EXPECT_EQ(header_value(uploads().back().head, "x-list-version"), std::to_string(both + 1));
  const std::optional<uint64_t> due = device_list_due(db_);
  ASSERT_TRUE(due);

  // The linked device's own list of that version is what the relays serve now.
  serve(published_elsewhere(db_, both + 1, {own_entry(db_), linked}));
  ASSERT_TRUE(clear_device_list_due(db_, *due));
  auto again = link_self_into_device_list(db_, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->version, both + 2);
  EXPECT_FALSE(names_removed(*again, {linked.device_pubkey}));
  EXPECT_EQ(header_value(uploads().back().head, "x-list-version"), std::to_string(both + 2));
  ASSERT_TRUE(device_list_due(db_));

  serve(*again);
  const auto join_after_clearing = [&] {
    ASSERT_TRUE(clear_device_list_due(db_, *device_list_due(db_)));
    ASSERT_TRUE(link_self_into_device_list(db_, {}));
  };
  ASSERT_NO_FATAL_FAILURE(join_after_clearing());
  EXPECT_TRUE(device_list_due(db_)) << "a clean list within the quiet time";

  const auto quiet_since = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch() - kRemovalQuiet);
  t::put_text(db_, kRemovalContestedKey, std::to_string(quiet_since.count()));
  ASSERT_NO_FATAL_FAILURE(join_after_clearing());
  EXPECT_FALSE(device_list_due(db_));
  EXPECT_EQ(messenger_store::get_text(db_, kRemovalContestedKey), "");
}

// A newer list that leaves out this device, which the local list named with another device: the
// account removed it. The list is kept as it came with the device marked unlinked, and nothing
// goes out, then or at the next join.
TEST_F(DeviceListPublication, ANewerListWithoutThisListedDeviceUnlinksIt) {
  const auto account = MUST(account_identity_seedless(db_));
  DeviceList local = MUST(local_device_list(db_));
  MUST(local.add_device(account, other_device(0x0a)));
  MUST(local.add_device(account, own_entry(db_)));
  MUST(save_device_list(db_, local));
  const DeviceList remote = published_elsewhere(db_, 5, {other_device(0x0a)});
  for (auto& relay : relays_) relay->answer(200, wire_json::to_json(remote));

  const std::string unlinked(kDeviceUnlinkedText);
  for (int join = 0; join < 2; ++join) {
    auto joined = link_self_into_device_list(db_, {});
    ASSERT_FALSE(joined) << "joined again at version " << joined->version;
    EXPECT_EQ(joined.error(), unlinked);
  }
  EXPECT_EQ(MUST(local_device_list(db_)), remote);
  EXPECT_TRUE(device_unlinked(db_));
  EXPECT_TRUE(uploads().empty());
}

}  // namespace
}  // namespace messenger_app::registration
