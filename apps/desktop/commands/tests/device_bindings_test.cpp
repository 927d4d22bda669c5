// The linked-device and multi-device sync commands called through the dispatcher with JSON, as
// the page calls them, over a real SQLCipher profile whose jobs go to a recording worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "app_lib/registration/device_commands.h"
#include "base/encoding.h"
#include "bindings_fixture.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/devices.h"
#include "messenger_app/face/testing/account_devices.h"
#include "messenger_app/face/testing/fake_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/json_value.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_store/kv.h"

namespace app_lib::commands {
namespace {

namespace face = messenger_app::face;
using messenger_app::testing::JsonValue;
using testing::kLocked;
using testing::kNull;
using Answer = std::pair<bool, std::string>;

constexpr std::string_view kOwnMailbox = "mb-me";
constexpr std::string_view kSwarmRelay = "https://swarm.example";

Answer refused(std::string_view text) { return {false, std::string(text)}; }

std::string upper(std::string hex) {
  for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

class DeviceBindings : public testing::BindingsFixture {
 protected:
  // An open identity of `kind` with its own mailbox, a recording worker, and a relay of the
  // mailbox's swarm to send through.
  void open_identity(std::string kind = "open") {
    unlock(kind);
    MUST(messenger_store::put_blob(store_of(db()), "my_mailbox", base::as_bytes(kOwnMailbox)));
    auto backend = state->lock();
    backend->worker = start_worker(*backend, root(), messenger_app::testing::test_key(7),
                                   messenger_app::testing::test_key(8));
    services.relays.swarm = std::vector<std::string>{std::string(kSwarmRelay)};
  }

  messenger_app::face::Profile& db() { return *state->lock()->db; }
  std::string own_key() { return base::to_hex(MUST(devices().device_pubkey(db()))); }

  // Adds another device of the account to the signed list, as a linked computer would.
  std::string link_device(uint8_t fill, std::string label) {
    MUST(face::testing::add_account_device(db(), {.device_pubkey = base::Bytes(32, fill),
                                                  .platform = "linux",
                                                  .label = std::move(label),
                                                  .added_at = 1700000000}));
    return base::to_hex(base::Bytes(32, fill));
  }

  // The listed devices as "pubkey platform label is_self", and each row's fields in order.
  std::vector<std::string> listed() {
    const auto [ok, text] = run("list_devices", "{}");
    EXPECT_TRUE(ok) << text;
    std::vector<std::string> rows;
    for (const auto& row : JsonValue::parse(text).elements()) {
      EXPECT_EQ(row.keys(),
                (std::vector<std::string>{"pubkey", "platform", "label", "added_at", "is_self"}));
      rows.push_back(row["pubkey"].text() + " " + row["platform"].text() + " " +
                     row["label"].text() + (row["is_self"].boolean() ? " self" : ""));
    }
    return rows;
  }

  // The jobs posted so far as "kind relay", then forgets them.
  std::vector<std::string> take_jobs() {
    std::vector<std::string> jobs;
    for (const auto& job : services.workers.jobs) {
      EXPECT_TRUE(job.fields.empty()) << job.job;
      jobs.push_back(job.job + " " + job.relay);
    }
    services.workers.jobs.clear();
    return jobs;
  }

  std::string remove_and_listen(const std::string& pubkey, Answer expected) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run("remove_device", R"({"pubkey":")" + pubkey + R"("})"), expected) << pubkey;
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(DeviceBindings, EveryCommandAnswersLockedWithoutAnOpenProfile) {
  walk({
      {"list_devices", "{}", kLocked},
      {"remove_device", R"({"pubkey":"zz"})", kLocked},
      {"remove_device",
       "{}",
       {false,
        "invalid args `pubkey` for command `remove_device`: command remove_device missing "
        "required key pubkey"}},
      {"republish_devices", "{}", kLocked},
      {"md_register", "{}", kLocked},
      {"md_sync", "{}", kLocked},
      {"md_status", "{}", kLocked},
  });
  EXPECT_TRUE(services.workers.jobs.empty());
}

TEST_F(DeviceBindings, TheListGainsThisDeviceOnceAndKeepsTheListsOrder) {
  open_identity();
  const std::string laptop = link_device(0xa1, "Ноутбук");
  const std::vector<std::string> expected = {
      laptop + " linux Ноутбук",
      own_key() + " linux " + std::string(face::kOwnDeviceLabel) + " self"};
  EXPECT_EQ(listed(), expected);
  EXPECT_TRUE(run("list_devices", "{}")
                  .second.starts_with(R"([{"pubkey":")" + laptop +
                                      R"(","platform":"linux","label":"Ноутбук",)"
                                      R"("added_at":1700000000,"is_self":false},)"));
  const auto version = MUST(devices().local_device_list(db())).version;
  EXPECT_EQ(listed(), expected);
  // Nothing new to sign the second time.
  EXPECT_EQ(MUST(devices().local_device_list(db())).version, version);
  EXPECT_TRUE(take_jobs().empty());
}

TEST_F(DeviceBindings, RemovingADeviceRefusesBadKeysAndThisDevice) {
  open_identity();
  const std::string laptop = link_device(0xa1, "Ноутбук");
  ASSERT_EQ(listed().size(), 2u);
  const struct {
    std::string pubkey;
    Answer answer;
  } cases[] = {
      {"abc", refused(kMalformedDeviceKey)},                       // odd length
      {std::string(63, 'a') + "g", refused(kMalformedDeviceKey)},  // not a hex digit
      {" " + laptop.substr(1), refused(kMalformedDeviceKey)},
      {upper(own_key()), refused(kCannotUnlinkThisDevice)},  // compared as bytes
      {own_key(), refused(kCannotUnlinkThisDevice)},
      {std::string(64, 'b'), refused("device not in list")},  // the removal's own text
  };
  for (const auto& c : cases) EXPECT_EQ(remove_and_listen(c.pubkey, c.answer), "") << c.pubkey;
  EXPECT_EQ(listed().size(), 2u);
  EXPECT_TRUE(take_jobs().empty());

  EXPECT_EQ(remove_and_listen(upper(laptop), kNull), "");
  EXPECT_EQ(listed(), (std::vector<std::string>{own_key() + " linux " +
                                                std::string(face::kOwnDeviceLabel) + " self"}));
  EXPECT_EQ(take_jobs(),
            (std::vector<std::string>{"publish-device-list " + std::string(kSwarmRelay)}));
  EXPECT_NE(std::find(services.calls.begin(), services.calls.end(),
                      "swarm-bases " + std::string(kOwnMailbox)),
            services.calls.end());
}

// A removal whose publication cannot be queued still unlinks the device, answers why the list
// did not go out, and leaves the profile's mark that the list is due, for the worker's next
// sync.
TEST_F(DeviceBindings, ARemovalThatCannotBePublishedStillUnlinksAndMarksTheListDue) {
  open_identity();
  const std::string laptop = link_device(0xa1, "Ноутбук");
  const std::string tablet = link_device(0xa2, "Планшет");
  const std::string phone = link_device(0xa3, "Телефон");
  ASSERT_EQ(listed().size(), 4u);
  const std::string not_queued(kDeviceListNotQueued);
  EXPECT_EQ(devices().device_list_due(db()), std::nullopt);

  services.relays.swarm = std::vector<std::string>{};
  EXPECT_EQ(remove_and_listen(laptop, refused(not_queued + std::string(kNoRelayConfigured))), "");
  EXPECT_EQ(devices().device_list_due(db()), 1u);
  services.relays.swarm = std::vector<std::string>{std::string(kSwarmRelay)};
  MUST(face::core_session().rotation().mark_rotation_recovery_pending(db()));
  EXPECT_EQ(
      remove_and_listen(tablet, refused(not_queued + std::string(face::kRotationPendingRefusal))),
      "");
  state->lock()->worker.reset();
  EXPECT_EQ(remove_and_listen(phone, refused(not_queued + "locked")), "");
  EXPECT_EQ(devices().device_list_due(db()), 3u);

  const auto left = MUST(devices().local_device_list(db()));
  ASSERT_EQ(left.devices.size(), 1u);
  EXPECT_EQ(base::to_hex(left.devices[0].device_pubkey), own_key());
  EXPECT_TRUE(take_jobs().empty());
}

// What the store refuses during a removal is answered as it stands: a list that cannot be
// written publishes nothing, and a due mark that cannot be written is named beside the
// publication's failure, since nothing else would then bring the list out.
TEST_F(DeviceBindings, TheStoresRefusalsDuringARemovalAreAnswered) {
  open_identity();
  face::testing::FakeSession session;
  services.face_session = &session;
  const std::string not_queued(kDeviceListNotQueued);
  const struct {
    const char* write;
    bool routed;
    Answer answer;
  } cases[] = {
      {"remove_linked_device", true, refused("database is locked")},
      {"mark_device_list_due", false,
       refused(not_queued + std::string(kNoRelayConfigured) + "; database is locked")},
  };
  for (const auto& c : cases) {
    session.fake_devices.refusals = {{c.write, "database is locked"}};
    session.fake_relays.swarm.reset();
    if (c.routed) session.fake_relays.swarm = std::vector<std::string>{std::string(kSwarmRelay)};
    EXPECT_EQ(remove_and_listen(std::string(64, 'a'), c.answer), "") << c.write;
    EXPECT_TRUE(take_jobs().empty()) << c.write;
  }
}

TEST_F(DeviceBindings, DeviceJobsGoToTheWorkerThroughTheSendRoute) {
  open_identity();
  walk({
      {"republish_devices", "{}", kNull},
      {"md_register", "{}", kNull},
      {"md_sync", "{}", kNull},
  });
  const std::string relay(kSwarmRelay);
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{"publish-device-list " + relay,
                                                   "md-register " + relay, "md-sync " + relay}));

  // No relay known, then a rotation recovery pending: the send route's own refusals.
  services.relays.swarm = std::vector<std::string>{};
  walk({
      {"republish_devices", "{}", refused(kNoRelayConfigured)},
      {"md_register", "{}", refused(kNoRelayConfigured)},
      {"md_sync", "{}", refused(kNoRelayConfigured)},
  });
  services.relays.swarm = std::vector<std::string>{relay};
  MUST(face::core_session().rotation().mark_rotation_recovery_pending(db()));
  const Answer pending = refused(face::kRotationPendingRefusal);
  walk({
      {"republish_devices", "{}", pending},
      {"md_register", "{}", pending},
      {"md_sync", "{}", pending},
  });

  // Without a worker, with the store still open.
  MUST(
      messenger_store::put_blob(store_of(db()), messenger_app::testing::kRotationRecoveryPendingKey, base::Bytes{0}));
  state->lock()->worker.reset();
  walk({
      {"republish_devices", "{}", kLocked},
      {"md_register", "{}", kLocked},
      {"md_sync", "{}", kLocked},
  });
  EXPECT_TRUE(take_jobs().empty());
}

// The sync refusal of the privacy rules comes before every other check and whatever the
// preference says; an identity of the standard room refuses only with the preference off.
TEST_F(DeviceBindings, MirrorSyncFollowsThePrivacyRoomAndThePreference) {
  const struct {
    const char* kind;
    bool sync_pref;
    bool worker;
    Answer answer;
  } cases[] = {
      {"max", true, true, refused(kDeviceSyncOff)},
      {"ghost", true, false, refused(kDeviceSyncOff)},
      {"private-max", true, true, refused(kDeviceSyncOff)},
      {"v3", true, true, refused(kDeviceSyncOff)},
      {"someday", true, true, refused(kDeviceSyncOff)},  // a kind no rule knows
      {"open", false, true, refused(kDeviceSyncOff)},
      {"private", false, false, refused(kDeviceSyncOff)},
      {"private", true, true, kNull},
      {"open", true, false, kLocked},
  };
  open_identity();
  for (const auto& c : cases) {
    MUST(messenger_store::put_blob(store_of(db()), "account_kind", base::as_bytes(c.kind)));
    const std::string prefs =
        std::string(R"({"multidevice_sync":)") + (c.sync_pref ? "true" : "false") + "}";
    MUST(messenger_store::put_blob(store_of(db()), "privacy_prefs_v1", base::as_bytes(prefs)));
    std::unique_ptr<messenger_app::face::Worker> parked;
    if (!c.worker) parked = std::move(state->lock()->worker);
    EXPECT_EQ(run("md_sync", "{}"), c.answer) << c.kind << " " << c.sync_pref;
    if (parked) state->lock()->worker = std::move(parked);
  }
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{"md-sync " + std::string(kSwarmRelay)}));
}

TEST_F(DeviceBindings, SyncStatusKeepsItsIdAndSaysWhetherARouteExists) {
  open_identity();
  ASSERT_FALSE(messenger_store::get_blob(store_of(db()), messenger_app::testing::kDeviceIdKey));
  auto status = [&] {
    const auto [ok, text] = run("md_status", "{}");
    EXPECT_TRUE(ok) << text;
    return JsonValue::parse(text);
  };
  // The answer's members in their order, as its compact text.
  auto in_order = [](std::string id, bool enabled, bool unlinked = false) {
    return JsonValue::object({{"device_id", id}, {"enabled", enabled}, {"unlinked", unlinked}})
        .dump();
  };
  const auto first = status();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first.keys().front(), "device_id");
  const std::string id = first["device_id"].text();
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(messenger_store::get_text(store_of(db()), messenger_app::testing::kDeviceIdKey), id);
  EXPECT_EQ(first["enabled"], true);

  // No route while a rotation recovery is pending, nor without a relay; a route needs no worker.
  // The id stays.
  MUST(face::core_session().rotation().mark_rotation_recovery_pending(db()));
  EXPECT_EQ(status().dump(), in_order(id, false));
  MUST(
      messenger_store::put_blob(store_of(db()), messenger_app::testing::kRotationRecoveryPendingKey, base::Bytes{0}));
  services.relays.swarm = std::vector<std::string>{};
  EXPECT_EQ(status().dump(), in_order(id, false));
  services.relays.swarm = std::vector<std::string>{std::string(kSwarmRelay)};
  state->lock()->worker.reset();
  EXPECT_EQ(status().dump(), in_order(id, true));
  // A device the account dropped has no route for it.
  MUST(face::testing::store_unlinking_list(db(), 0));
  EXPECT_EQ(status().dump(), in_order(id, false, true));
  EXPECT_TRUE(take_jobs().empty());
}

// The account's newer list left this device out: the devices screen shows that list as it came,
// and nothing that would publish a list or sync the mirror is queued.
TEST_F(DeviceBindings, ADeviceDroppedFromTheAccountShowsItsListAndQueuesNothing) {
  open_identity();
  const std::string laptop = link_device(0xa1, "Ноутбук");
  const auto without_me = MUST(face::testing::store_unlinking_list(db(), 5));

  const Answer unlinked = refused(face::kDeviceUnlinkedText);
  for (int look = 0; look < 2; ++look)
    EXPECT_EQ(listed(), std::vector<std::string>{laptop + " linux Ноутбук"});
  walk({
      {"republish_devices", "{}", unlinked},
      {"md_register", "{}", unlinked},
      {"md_sync", "{}", unlinked},
      {"remove_device", R"({"pubkey":")" + laptop + R"("})", unlinked},
  });
  EXPECT_EQ(MUST(devices().local_device_list(db())), without_me);
  EXPECT_FALSE(devices().device_list_due(db()));
  EXPECT_TRUE(take_jobs().empty());
}

}  // namespace
}  // namespace app_lib::commands
