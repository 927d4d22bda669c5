#include "messenger_app/worker/device_mls_arms.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "arm_bench.h"
#include "messenger_app/mls/outbox.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"
#include "scripted_services.h"

namespace messenger_app::runtime {
namespace {

using messaging::ChatStatus;
using testing::ArmBench;
using testing::ScriptedDevices;
using testing::ScriptedMls;
using Strings = std::vector<std::string>;

RelayTarget example_target() { return {"https://relay.example", TransportConfig::direct()}; }

struct DeviceMlsArmsTest : ::testing::Test {
  DeviceMlsArmsTest() {
    add_device_mls_arms(arms, devices, mls);
    bench.race.job_scope = kScopeAll;  // what the loop sets for jobs 23 to 26
  }
  std::vector<UiEvent> run(Job job, uint8_t scope) {
    bench.race.job_scope = scope;
    JobContext ctx = bench.context();
    arms[job.tag()](ctx, job);
    return bench.events();
  }
  std::vector<messenger_store::ChatMessageRow> rows() {
    return MUST(messenger_store::list_chat_messages(bench.db, kChat));
  }

  static constexpr std::string_view kChat = "mls:g1";

  ArmBench bench;
  std::shared_ptr<ScriptedDevices> devices = std::make_shared<ScriptedDevices>();
  std::shared_ptr<ScriptedMls> mls = std::make_shared<ScriptedMls>();
  JobArms arms;
};

TEST_F(DeviceMlsArmsTest, DeviceRegistrationReportsNothingAndTheMirrorSyncItsCount) {
  for (bool fail : {false, true}) {
    devices->fail = fail;
    EXPECT_TRUE(run(Job{jobs::MdRegister{example_target()}}, kScopeNone).empty());
  }
  devices->fail = false;
  EXPECT_EQ(run(Job{jobs::MdSync{example_target()}}, kScopeAll),
            (std::vector<UiEvent>{UiEvent{events::SyncCount{"multidevice", 0}}}));
  devices->synced = 3;
  EXPECT_EQ(run(Job{jobs::MdSync{example_target()}}, kScopeAll),
            (std::vector<UiEvent>{UiEvent{events::SyncCount{"multidevice", 3}}}));
  devices->fail = true;
  EXPECT_TRUE(run(Job{jobs::MdSync{example_target()}}, kScopeAll).empty());
  EXPECT_EQ(devices->calls.front(), "md-register https://relay.example");
  // Each sync first joins this device into the account's device list, even when that fails,
  // and publishes the sync mailbox, which the relays otherwise do not keep, even when that fails.
  EXPECT_EQ(Strings(devices->calls.end() - 4, devices->calls.end()),
            (Strings{"device-prekeys https://relay.example", "link-self https://relay.example",
                     "md-register https://relay.example", "md-sync https://relay.example"}));
}

TEST_F(DeviceMlsArmsTest, ADeviceDroppedFromTheAccountNeitherRegistersNorSyncs) {
  ASSERT_TRUE(messenger_store::put_blob(bench.db, registration::kDeviceUnlinkedKey,
                                        base::as_bytes(std::string_view("4"))));
  const std::vector<UiEvent> refused = {UiEvent{
      events::SyncFailed{"multidevice", std::string(registration::kDeviceUnlinkedText)}}};
  EXPECT_EQ(run(Job{jobs::MdRegister{example_target()}}, kScopeNone), refused);
  EXPECT_EQ(run(Job{jobs::MdSync{example_target()}}, kScopeAll), refused);
  EXPECT_TRUE(devices->calls.empty()) << devices->calls.front();
}

TEST_F(DeviceMlsArmsTest, CreatingAGroupTellsHowManyInviteesWereNotReached) {
  auto create = [](std::vector<MlsInvitee> invitees) {
    return Job{jobs::MlsCreate{example_target(), "team", std::move(invitees)}};
  };
  EXPECT_EQ(run(create({}), kScopeAll),
            (std::vector<UiEvent>{UiEvent{events::SyncCount{"mls:0011aabb", 0}}}));
  EXPECT_EQ(mls->calls, Strings{"create team"});

  const std::vector<MlsInvitee> three = {
      {"bob", "mbx-bob"}, {"carol", "mbx-carol"}, {"dave", "mbx-dave"}};
  EXPECT_EQ(run(create(three), kScopeAll),
            (std::vector<UiEvent>{UiEvent{events::SyncCount{"mls:0011aabb", 0}}}));
  // Without a stored own mailbox the controls go out from the empty one.
  EXPECT_EQ(mls->calls.back(), "control dave mbx-dave from ");

  messenger_app::testing::put(bench.db, "my_mailbox", base::as_bytes("mbx-me"));
  mls->control_outcomes = {
      base::fail(messaging::MessagingError(messaging::MessagingError::Kind::ContactNotTrusted)),
      ChatStatus::Degraded, ChatStatus::Failed};
  EXPECT_EQ(run(create(three), kScopeAll),
            (std::vector<UiEvent>{UiEvent{events::SyncFailed{
                "mls:0011aabb", "группа создана, но приглашение не дошло до 2 из 3 участников"}}}));
  // A failed delivery does not stop the next one.
  EXPECT_EQ(std::count_if(mls->calls.begin(), mls->calls.end(),
                          [](const std::string& c) { return c.ends_with("from mbx-me"); }),
            3);
  // The requests that did not go out wait in the profile's outbox and leave with the next
  // drain, this worker's or, after a restart, the next one's.
  const auto kept = MUST(mls::queued_out(bench.db));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].contact_id, "bob");
  EXPECT_EQ(kept[1].contact_id, "dave");
  EXPECT_EQ(run(create({}), kScopeAll),
            (std::vector<UiEvent>{UiEvent{events::SyncCount{"mls:0011aabb", 0}}}));
  EXPECT_TRUE(MUST(mls::queued_out(bench.db)).empty());

  mls->refusal = "MLS provider store failed";
  EXPECT_EQ(
      run(create(three), kScopeAll),
      (std::vector<UiEvent>{UiEvent{events::SyncFailed{"mls", "MLS provider store failed"}}}));
}

TEST_F(DeviceMlsArmsTest, RemovingAMemberTellsHowManyWereNotReached) {
  auto remove = [] { return Job{jobs::MlsRemove{example_target(), "g1", "mbx-dave"}}; };
  EXPECT_EQ(run(remove(), kScopeAll),
            (std::vector<UiEvent>{UiEvent{events::SyncCount{std::string(kChat), 0}}}));
  mls->control_outcomes = {ChatStatus::AcceptedByRelay, ChatStatus::Failed};
  EXPECT_EQ(run(remove(), kScopeAll),
            (std::vector<UiEvent>{UiEvent{events::SyncFailed{
                std::string(kChat), "участник удалён, но об этом не узнали 1 из 2 участников"}}}));
  mls->refusal = "только владелец группы может удалять участников";
  EXPECT_EQ(run(remove(), kScopeAll),
            (std::vector<UiEvent>{UiEvent{events::SyncFailed{
                std::string(kChat), "только владелец группы может удалять участников"}}}));
}

TEST_F(DeviceMlsArmsTest, AGroupMessageIsStoredSendingBeforeItsBroadcast) {
  std::vector<std::string> during;
  mls->during_broadcast = [&](messenger_store::EncryptedDb& db, std::stop_token) {
    for (const auto& row : MUST(messenger_store::list_chat_messages(db, kChat)))
      during.push_back(row.message_id + " " + row.status + " " + row.direction);
  };
  auto send = [] { return Job{jobs::MlsSend{example_target(), "g1", "m1", "hello group"}}; };
  EXPECT_EQ(run(send(), kScopeAll), (std::vector<UiEvent>{UiEvent{events::SendStatus{
                                        std::string(kChat), "m1", ChatStatus::AcceptedByRelay}}}));
  EXPECT_EQ(during, Strings{"m1 Sending out"});
  auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, "AcceptedByRelay");
  EXPECT_EQ(base::as_text(
                MUST(messaging::decrypt_history(bench.history_key, stored[0].encrypted_body_blob))
                    .view()),
            "hello group");
  EXPECT_EQ(mls->calls, (Strings{"seal g1 hello group", "broadcast https://relay.example 2 m1"}));

  // A broadcast that fails leaves the row failed, reported as a status.
  mls->during_broadcast = nullptr;
  mls->broadcast_outcome = base::fail(messaging::MessagingError::relay(
      messenger_relay_client::RelayClientError::Kind::RelayUnavailable));
  EXPECT_EQ(run(Job{jobs::MlsSend{example_target(), "g1", "m2", "again"}}, kScopeAll),
            (std::vector<UiEvent>{
                UiEvent{events::SendStatus{std::string(kChat), "m2", ChatStatus::Failed}}}));
  EXPECT_EQ(rows().at(1).status, "Failed");
}

TEST_F(DeviceMlsArmsTest, AGroupMessageThatCannotBeSealedIsNotStored) {
  mls->refusal = "группа не найдена";
  EXPECT_EQ(run(Job{jobs::MlsSend{example_target(), "g1", "m1", "hello"}}, kScopeAll),
            (std::vector<UiEvent>{UiEvent{
                events::SendFailed{{messaging::UiFailureCode::Internal, std::nullopt, std::nullopt},
                                   std::string(kChat),
                                   "m1",
                                   "группа не найдена"}}}));
  EXPECT_TRUE(rows().empty());
}

TEST_F(DeviceMlsArmsTest, AWipeDuringTheBroadcastLeavesTheRowToTheWipe) {
  mls->during_broadcast = [&](messenger_store::EncryptedDb&, std::stop_token) {
    bench.race.flags->request_wipe(kScopeGroups);
  };
  EXPECT_TRUE(run(Job{jobs::MlsSend{example_target(), "g1", "m1", "hello"}}, kScopeAll).empty());
  // The row was written before the broadcast; the wipe that follows fails it if it survives.
  EXPECT_EQ(rows().at(0).status, "Sending");
  EXPECT_EQ(bench.race.interrupted_send, (SendRef{std::string(kChat), "m1"}));
  EXPECT_FALSE(bench.race.current_send.has_value());
}

}  // namespace
}  // namespace messenger_app::runtime
