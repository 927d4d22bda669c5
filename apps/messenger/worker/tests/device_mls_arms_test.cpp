/*
 * Calls the handlers of the multi-device and MLS jobs directly against scripted services and
 * compares the UI events and service calls they leave. A test sets the scripts on the fakes,
 * passes a job through run, which picks the handler by the job's tag, and checks the events of
 * that run. The bench's database lasts for the whole test, so an unlink mark, a mailbox or a
 * queued request stored by one step changes what later steps do.
 */
#include "messenger_app/worker/device_mls_arms.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "arm_bench.h"
#include "messenger_app/mls/outbox.h"
#include "messenger_app/registration/device_link_state.h"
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
  // The handler runs on the test's own thread, so its events are ready when it returns. Callers
  // compare the whole list, so events of an earlier run must not come back in a later one.
  std::vector<UiEvent> run(Job job, uint8_t scope) {
    bench.race.job_scope = scope;
    JobContext ctx = bench.context();
    arms[job.tag()](ctx, job);
    return bench.events();
  }

  static constexpr std::string_view kChat = "mls:g1";

  ArmBench bench;
  // Shared with the handlers registered in the constructor, so a test can change a script between
  // runs and the next job sees it.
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
  // A sync that brought nothing still reports its count of 0, whereas the failed sync further down
  // gives no event at all.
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
  // With the unlink mark stored, both jobs give a visible failure, unlike an ordinary service
  // failure, which stays silent here. The refusal comes before the services are touched, hence the
  // empty call list.
  const std::vector<UiEvent> refused = {UiEvent{
      events::SyncFailed{"multidevice", std::string(registration::kDeviceUnlinkedText)}}};
  EXPECT_EQ(run(Job{jobs::MdRegister{example_target()}}, kScopeNone), refused);
  EXPECT_EQ(run(Job{jobs::MdSync{example_target()}}, kScopeAll), refused);
  // The streamed calls.front() is evaluated only when the expectation fails, so an empty list is
  // not read.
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
  // Outcomes are taken in invitee order: bob's send returns an error, carol's ends Degraded,
  // dave's ends Failed. Degraded counts as reached, so the text says 2 of 3, and only bob and dave
  // stay in the outbox.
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
  // A creation without invitees has no invitation of its own to send, yet it empties the outbox of
  // the two kept requests. Its event speaks of this creation alone.
  EXPECT_EQ(run(create({}), kScopeAll),
            (std::vector<UiEvent>{UiEvent{events::SyncCount{"mls:0011aabb", 0}}}));
  EXPECT_TRUE(MUST(mls::queued_out(bench.db)).empty());

  // A refused creation yields no group id, so the event goes under plain "mls" instead of a chat
  // id.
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
  // A refused removal still reports under the group's chat id, because the job itself names the
  // group.
  mls->refusal = "только владелец группы может удалять участников";
  EXPECT_EQ(run(remove(), kScopeAll),
            (std::vector<UiEvent>{UiEvent{events::SyncFailed{
                std::string(kChat), "только владелец группы может удалять участников"}}}));
}

}  // namespace
}  // namespace messenger_app::runtime
