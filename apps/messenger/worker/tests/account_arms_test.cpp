/*
 * Runs account jobs through the arms that add_account_arms registers, with scripted services in
 * place of the network. A test sets what a service answers, builds a Job, and lets the fixture
 * find the arm by the job's tag and run it on the bench's context. It then checks the reported
 * events, the calls the services recorded and, for rotations and device lists, what the profile's
 * database and the pending confirmations hold afterwards. The services write to one shared
 * journal, which is how order across them is checked.
 */
#include "messenger_app/worker/account_arms.h"

#include <gtest/gtest.h>

#include "arm_bench.h"
#include "messenger_app/registration/device_list_due.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_app/wallet/tavid_ticket.h"
#include "messenger_app/worker/confirm_step.h"
#include "messenger_app/worker/failure_texts.h"
#include "messenger_store/account_keys.h"
#include "rotation_fixture.h"
#include "scripted_registration.h"
#include "scripted_services.h"

namespace messenger_app::runtime {
namespace {

namespace client = messenger_onchain_pay::client;
namespace gw = messenger_gateway_client;
using testing::ArmBench;
using testing::ScriptedChain;
using testing::ScriptedDevices;
using testing::ScriptedOwnMailbox;
using testing::ScriptedRegistration;
using testing::ScriptedStakes;
using Strings = std::vector<std::string>;

struct AccountArmsTest : ::testing::Test {
  AccountArmsTest() {
    add_account_arms(arms, {registration, chain, stakes, devices, own_mailbox});
    // Each service holds a pointer to a journal; all five are pointed at the fixture's vector, so
    // their calls interleave in the order they were made. This runs in the constructor body, when
    // the services and the vector already exist.
    for (auto* calls : {&registration->journal, &chain->journal, &stakes->journal,
                        &devices->journal, &own_mailbox->journal})
      *calls = &journal;
  }
  // Gives back what the arm reported in this run. Tests call it several times on one bench and
  // expect each run's events alone.
  std::vector<UiEvent> run(Job job) {
    JobContext ctx = bench.context();
    const JobArm& arm = arms[job.tag()];
    EXPECT_TRUE(arm) << int(job.tag());
    // EXPECT_TRUE lets the test go on after a failure, so an arm that was never registered must be
    // skipped here rather than called.
    if (arm) arm(ctx, job);
    return bench.events();
  }
  // For jobs that must report exactly one event. An event of another type adds no failure here: a
  // default Event comes back, and the caller's comparison has to tell the difference.
  template <class Event>
  Event only(Job job) {
    auto sent = run(std::move(job));
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1 || !std::holds_alternative<Event>(sent[0].kind)) return {};
    return std::get<Event>(sent[0].kind);
  }
  // The relay is the one input that varies between the rotation tests: a blank one turns the relay
  // publications off.
  static Job rotate(std::string relay) {
    return Job{
        jobs::RotateIdentity{TransportConfig::direct(), "testnet", "https://gw", std::move(relay)}};
  }

  ArmBench bench;
  std::vector<std::string> journal;
  std::shared_ptr<ScriptedRegistration> registration = std::make_shared<ScriptedRegistration>();
  std::shared_ptr<ScriptedChain> chain = std::make_shared<ScriptedChain>();
  std::shared_ptr<ScriptedStakes> stakes = std::make_shared<ScriptedStakes>();
  std::shared_ptr<ScriptedDevices> devices = std::make_shared<ScriptedDevices>();
  std::shared_ptr<ScriptedOwnMailbox> own_mailbox = std::make_shared<ScriptedOwnMailbox>();
  JobArms arms;
};

TEST_F(AccountArmsTest, Balance) {
  auto balance = [] {
    return Job{jobs::PaymentBalance{TransportConfig::direct(), "testnet", "https://gw"}};
  };
  chain->balance = uint64_t{1060};
  // The first field is the error text, empty on success. On failure it carries the service's text
  // unchanged, with amount 0 and ok false.
  EXPECT_EQ(only<events::Balance>(balance()), (events::Balance{"", 1060, true}));
  chain->balance =
      base::fail(std::string("gateway returned UTXOs that don't match our payment addresses"));
  EXPECT_EQ(
      only<events::Balance>(balance()),
      (events::Balance{"gateway returned UTXOs that don't match our payment addresses", 0, false}));
  EXPECT_EQ(chain->calls.front(), "balance https://gw testnet");
}

TEST_F(AccountArmsTest, RegistrationHistoryAsSortedJson) {
  auto history = [] {
    return Job{jobs::RegistrationHistory{TransportConfig::direct(), "testnet", "https://gw"}};
  };
  // Nothing scripted yet: an empty history is a success with "[]" and count 0, which keeps it
  // apart from a failed read, where ok is false.
  EXPECT_EQ(only<events::RegistrationHistoryResult>(history()),
            (events::RegistrationHistoryResult{"[]", 0, true}));
  // vout, block_hash and address are filled in for the first hit to show that they stay out of the
  // JSON, which has commitment, height, kind and txid, in alphabetical order.
  chain->registrations = ChainReadService::Hits{
      {.txid = "t12",
       .vout = 1,
       .height = 12,
       .block_hash = "b",
       .kind = "open",
       .commitment_hex = "c12",
       .address = "a"},
      {.txid = "t10", .height = 10, .kind = "private", .commitment_hex = "c10"}};
  EXPECT_EQ(only<events::RegistrationHistoryResult>(history()),
            (events::RegistrationHistoryResult{
                R"([{"commitment":"c12","height":12,"kind":"open","txid":"t12"},)"
                R"({"commitment":"c10","height":10,"kind":"private","txid":"t10"}])",
                2, true}));
  chain->registrations = base::fail(std::string("Status(502)"));
  EXPECT_EQ(only<events::RegistrationHistoryResult>(history()),
            (events::RegistrationHistoryResult{"Status(502)", 0, false}));
}

TEST_F(AccountArmsTest, PaymentHistoryAsSortedJson) {
  client::HistoryPage page;
  // Builds an accepted item with only the fields that reach the JSON; the sign of the value is
  // kept, as the -1200 below shows.
  auto row = [](std::string txid, int64_t height, std::string dir, int64_t value) {
    client::CheckedHistoryItem item;
    item.item.txid = std::move(txid);
    item.item.height = height;
    item.item.direction_hint = std::move(dir);
    item.item.value_sat = value;
    return item;
  };
  page.accepted = {row("t1", 120, "in", 5000), row("t2", 0, "out", -1200)};
  // Refused items are not listed one by one but counted by reason: three items give Malformed 2
  // and NotOurScript 1, with "refused" as their sum.
  page.refused = {{"r1", client::HistoryRefusal::NotOurScript},
                  {"r2", client::HistoryRefusal::Malformed},
                  {"r3", client::HistoryRefusal::Malformed}};
  page.tip_height = 122;
  chain->payments = page;
  // The profile's own name claim, its txid kept in another letter case.
  MUST(wallet::put_tavid_ticket(bench.db, {.commitment_hex = std::string(64, 'c'),
                                           .name = "annadev",
                                           .commit_txid = "T2"}));
  auto history = [] {
    return Job{jobs::PaymentHistory{TransportConfig::direct(), "testnet", "https://gw"}};
  };
  // The count of 2 covers the accepted rows only, not the three refused. Row t2 gets the name
  // "annadev" from the ticket stored under "T2", so txids are matched without regard to case; t1
  // has no ticket and gets an empty name.
  EXPECT_EQ(
      only<events::PaymentHistoryResult>(history()),
      (events::PaymentHistoryResult{
          R"({"refusals":[{"count":2,"reason":"Malformed"},{"count":1,"reason":"NotOurScript"}],)"
          R"("refused":3,"rows":[{"dir":"in","height":120,"name":"","txid":"t1","value":5000},)"
          R"({"dir":"out","height":0,"name":"annadev","txid":"t2","value":-1200}],"tip":122})",
          2, true}));
  EXPECT_EQ(chain->calls, Strings{"payments https://gw testnet 100"});
  chain->payments = base::fail(std::string("unknown network label"));
  EXPECT_EQ(only<events::PaymentHistoryResult>(history()),
            (events::PaymentHistoryResult{"unknown network label", 0, false}));
}

TEST_F(AccountArmsTest, TheRelayListKeepsItsOwnOrder) {
  gw::RelayList list;
  list.height = 77;
  list.relay_reward_active = true;
  list.relays.resize(2);
  list.relays[0].relay_id = "r1";
  list.relays[1].relay_id = "r2";
  chain->relays = list;
  auto relays =
      only<events::Relays>(Job{jobs::NetworkRelays{TransportConfig::direct(), "https://gw"}});
  EXPECT_TRUE(relays.ok);
  EXPECT_EQ(relays.count, 2u);
  // Here the keys are not alphabetical as in the histories: height comes first and relays after
  // next_payee, which is null when the list names none. Only the start of the text is compared, so
  // the remaining relay fields are free to change.
  EXPECT_TRUE(relays.detail.starts_with(
      R"({"height":77,"relay_reward_active":true,"next_payee":null,"relays":[{"relay_id":"r1",)"))
      << relays.detail;
  EXPECT_EQ(chain->calls, Strings{"relays https://gw"});
  chain->relays = base::fail(std::string("Status(404)"));
  EXPECT_EQ(only<events::Relays>(Job{jobs::NetworkRelays{TransportConfig::direct(), "https://gw"}}),
            (events::Relays{"Status(404)", 0, false}));
}

TEST_F(AccountArmsTest, StakeAndDeregistration) {
  auto stake = [](Strings gateways) {
    return Job{jobs::RelayStake{TransportConfig::direct(), "testnet", std::move(gateways)}};
  };
  // On success the code is empty and the detail is the scripted 64-character id: "ab" and 62
  // zeros. On failure the error's kind becomes the code and its text the detail.
  EXPECT_EQ(only<events::RelayStakeResult>(stake({"https://g1", "https://g2"})),
            (events::RelayStakeResult{"stake", "", "ab" + std::string(62, '0'), true}));
  stakes->outcome = base::fail(relay_wizard::RelayWizardError{
      relay_wizard::RelayWizardErrorKind::AlreadyStaked, "relay already staked", false});
  EXPECT_EQ(only<events::RelayStakeResult>(
                Job{jobs::RelayDereg{TransportConfig::direct(), "testnet", {"https://g1"}}}),
            (events::RelayStakeResult{"dereg", "already-staked", "relay already staked", false}));
  stakes->outcome = base::fail(relay_wizard::RelayWizardError{
      relay_wizard::RelayWizardErrorKind::NoGateway, "no gateway configured", false});
  // An empty gateway list is not stopped in the arm: the service is still called, as "stake 0"
  // below shows, and the refusal is the service's own.
  EXPECT_EQ(only<events::RelayStakeResult>(stake({})).code, "no-gateway");
  // The number in each call is how many gateways were passed on: two, one and none.
  EXPECT_EQ(stakes->calls, (Strings{"stake 2 testnet", "dereg 1 testnet", "stake 0 testnet"}));
}

TEST_F(AccountArmsTest, DeviceListAndCoverPingReportNothing) {
  // Set to fail on purpose: even then neither job may send the UI an event.
  devices->fail = true;
  EXPECT_TRUE(
      run(Job{jobs::PublishDeviceList{{"https://relay", TransportConfig::direct()}}}).empty());
  EXPECT_TRUE(
      run(Job{jobs::CoverPing{{"https://relay", TransportConfig::direct()}, "mbx-me"}}).empty());
  // link-self still follows device-prekeys although the service is set to fail, so one step's
  // failure does not keep the next from being tried.
  EXPECT_EQ(journal, (Strings{"device-prekeys https://relay", "link-self https://relay",
                              "cover https://relay mbx-me"}));

  // A list marked due stays due while the publication fails and is cleared once it goes out.
  MUST(registration::mark_device_list_due(bench.db));
  auto publish = [&] {
    run(Job{jobs::PublishDeviceList{{"https://relay", TransportConfig::direct()}}});
  };
  publish();
  // The mark keeps its value of 1: a failed publication neither clears nor raises it, so the list
  // can be tried again.
  EXPECT_EQ(registration::device_list_due(bench.db), 1u);
  devices->fail = false;
  publish();
  EXPECT_EQ(registration::device_list_due(bench.db), std::nullopt);
}

TEST_F(AccountArmsTest, TheRotationStepsInOrder) {
  testing::registered_profile(bench.db);
  // The arm reads the own mailbox from this key; without it the prekey step is left out.
  messenger_app::testing::put(bench.db, "my_mailbox", base::as_bytes("mbx-me"));
  const auto sent = run(rotate("https://relay"));
  ASSERT_EQ(sent.size(), 2u);
  // The own mailbox's prekeys went out: that is reported, then the registration's wait.
  EXPECT_EQ(sent[0], (UiEvent{events::PublishResult{"mbx-me", std::string(kBundlePublished), true}}));
  ASSERT_TRUE(std::holds_alternative<events::RegistrationConfirm>(sent[1].kind));
  const auto confirm = std::get<events::RegistrationConfirm>(sent[1].kind);
  // Bundle, device list and prekeys go to the relay before the new registration goes to the
  // gateway. No tombstone is sent in this run: the old key is deactivated only at a later stage.
  EXPECT_EQ(journal,
            (Strings{"revocation-check https://gw", "prepare-open-layer testnet",
                     "publish-bundle https://relay", "device-list https://relay",
                     "publish-prekeys https://relay mbx-me", "send-registration https://gw testnet",
                     "confirm transparent https://gw open tx-rotation"}));
  // The stage is stored in the profile, so a later run can pick the rotation up where it stands.
  EXPECT_EQ(registration::rotation_stage(bench.db), 1);
  EXPECT_TRUE(registration::rotation_prekey_generation(bench.db).has_value());
  // A wait that is set means the rotation is not finished; the finished one at stage two reports
  // nullopt.
  ASSERT_TRUE(confirm.wait.has_value());
  EXPECT_TRUE(confirm.text.starts_with("ротация: новая reg отправлена, ждём подтверждения"));
  // The arm leaves the further checks to this queue instead of blocking until the registration
  // confirms.
  ASSERT_EQ(bench.pending_confirms.size(), 1u);
  const PendingConfirm& pending = bench.pending_confirms[0];
  EXPECT_EQ(pending.door, ConfirmDoor{ConfirmDoor::Transparent{"https://gw"}});
  EXPECT_FALSE(pending.private_layer);
  ASSERT_TRUE(pending.tombstone.has_value());
  // The queued tombstone must be the one stored in the profile, so that the confirmation step and
  // a resumed rotation deactivate the old key with the same one.
  EXPECT_EQ(pending.tombstone->tomb_hex, registration::in_flight_rotation_tombstone_hex(bench.db));
}

// A single space counts as blank. Compared with the full run, the bundle and device list are gone
// from the journal, while the registration is sent and confirmed as before.
TEST_F(AccountArmsTest, ARotationWithABlankRelayPublishesNothing) {
  testing::registered_profile(bench.db);
  (void)run(rotate(" "));
  EXPECT_EQ(journal, (Strings{"revocation-check https://gw", "prepare-open-layer testnet",
                              "send-registration https://gw testnet",
                              "confirm transparent https://gw open tx-rotation"}));
}

TEST_F(AccountArmsTest, ARotationAtStageTwoOnlyDeactivates) {
  (void)testing::rotation_at_stage_two(bench.db, *registration, 640);
  // The helper is given the scripted registration to reach stage two, so whatever it recorded is
  // dropped and the journal shows the rotation job alone.
  journal.clear();
  // The height of 640 given to the helper comes back in both the text and the height field.
  // Although a relay is passed, nothing is published or registered again; the tombstone is the
  // only call.
  EXPECT_EQ(only<events::RegistrationConfirm>(rotate("https://relay")),
            (events::RegistrationConfirm{
                "ключ ротирован — новая регистрация на высоте 640, старый деактивирован",
                std::nullopt, 640, false, true}));
  EXPECT_EQ(journal, Strings{"send-tombstone https://gw testnet"});
}

TEST_F(AccountArmsTest, ARotationStopsAtItsFirstFailure) {
  // script spoils one thing, in the service or in the database, and last_call names the step after
  // which nothing more may be called.
  struct Case {
    const char* name;
    std::function<void(ScriptedRegistration&, messenger_store::EncryptedDb&)> script;
    std::string text;
    std::string last_call;
  };
  // The first two cases fail in preparation, before anything is sent. In the third the
  // registration was sent but its answer was lost, so the text says that the old key is still
  // active.
  const Case cases[] = {
      {"revoked", [](auto& s, auto&) { s.revoked = "номер отозван"; },
       "ротация: подготовка не удалась: номер отозван", "revocation-check https://gw"},
      {"nothing registered",
       [](auto&, auto& db) {
         // Without the stored commitment there is no earlier open registration to replace. The
         // revocation check still comes first, hence its place as the last call.
         MUST(messenger_store::delete_blob(db, messenger_store::kExpectedOpenCommitmentKey));
       },
       "ротация: подготовка не удалась: нечего ротировать: нет прежней Open-регистрации",
       "revocation-check https://gw"},
      {"broadcast answer lost",
       [](auto& s, auto&) { s.registration_send = ScriptedRegistration::Payment::AnswerLost; },
       "ротация: broadcast не удался (старый ключ ещё активен): gateway went silent",
       "send-registration https://gw testnet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own profile, because a rotation leaves its stage in the database and
    // would change the next case. The fixture's run() works on the shared bench, so the arm is
    // called directly here.
    ArmBench fresh;
    // Moved into the object that registration points to, not swapped for a new pointer: the arms
    // were given that object when the fixture was built. Its recorded calls are replaced too, so
    // each case starts with none of the last one's.
    ScriptedRegistration scripted;
    testing::registered_profile(fresh.db);
    c.script(scripted, fresh.db);
    *registration = std::move(scripted);
    JobContext ctx = fresh.context();
    // The empty relay leaves the publications out, so that only the registration steps can fail.
    Job job = rotate("");
    arms[job.tag()](ctx, job);
    auto sent = fresh.events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<events::RegistrationConfirm>(sent[0].kind),
              (events::RegistrationConfirm{c.text, std::nullopt, 0, false, false}));
    EXPECT_EQ(registration->calls.back(), c.last_call);
    // A failed rotation queues no confirmation, not even when the broadcast may have arrived and
    // only its answer was lost.
    EXPECT_TRUE(fresh.pending_confirms.empty());
  }
}

TEST_F(AccountArmsTest, ARotationReportsAFailedPrekeyPublicationAndGoesOn) {
  testing::registered_profile(bench.db);
  messenger_app::testing::put(bench.db, "my_mailbox", base::as_bytes("mbx-me"));
  // Unlike a failure in the registration steps, this one does not end the rotation: it is reported
  // with ok false under the mailbox's id, and the run still gets as far as the confirmation call.
  own_mailbox->fail = true;
  auto sent = run(rotate("https://relay"));
  ASSERT_EQ(sent.size(), 2u);
  const auto& published = std::get<events::PublishResult>(sent[0].kind);
  EXPECT_EQ(published.tag, "mbx-me");
  EXPECT_FALSE(published.ok);
  EXPECT_TRUE(std::holds_alternative<events::RegistrationConfirm>(sent[1].kind));
  EXPECT_EQ(registration->calls.back(), "confirm transparent https://gw open tx-rotation");
}

TEST_F(AccountArmsTest, ARotationWithoutAnOwnMailboxSkipsItsPrekeys) {
  testing::registered_profile(bench.db);
  auto sent = run(rotate("https://relay"));
  // Only the registration's event is left: a skipped prekey step sends no PublishResult, not even
  // a failed one. The device list does not depend on the mailbox and still goes out.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(own_mailbox->calls.empty());
  EXPECT_EQ(devices->calls, Strings{"device-list https://relay"});
}

TEST_F(AccountArmsTest, RetryingDeactivationWithNothingToDeactivate) {
  EXPECT_EQ(only<events::RegistrationConfirm>(
                Job{jobs::RetryDeactivation{TransportConfig::direct(), "testnet", "https://gw"}}),
            (events::RegistrationConfirm{std::string(kNothingToDeactivate), std::nullopt, 0, false,
                                         false}));
  // With no rotation to finish, the arm answers without calling the registration service at all.
  EXPECT_TRUE(registration->calls.empty());
}

}  // namespace
}  // namespace messenger_app::runtime
