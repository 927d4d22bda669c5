/*
 * Runs the registration jobs through their arms on the test's own thread, against scripted
 * services that log each call as a line of text. A test sets the services' answers, runs a job,
 * then compares the call log, the events sent and the confirmations left waiting in the bench. A
 * payment that went out leaves such a confirmation; stored records of them can be turned back into
 * waiting ones by a resume job. A rotation in progress, kept in the profile, changes what both
 * confirming again and resuming do.
 */
#include "messenger_app/worker/registration_arms.h"

#include <gtest/gtest.h>

#include "arm_bench.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_app/worker/confirm_step.h"
#include "messenger_app/worker/job_rules.h"
#include "rotation_fixture.h"
#include "scripted_registration.h"
#include "scripted_services.h"

namespace messenger_app::runtime {
namespace {

using testing::ArmBench;
using testing::ScriptedChain;
using testing::ScriptedDevices;
using testing::ScriptedRegistration;
using Strings = std::vector<std::string>;

struct RegistrationArmsTest : ::testing::Test {
  RegistrationArmsTest() {
    // The arms and the fixture share these objects. A test must change them in place, as
    // `*registration = ...` does; pointing the fixture at a new object would leave the arms
    // calling the old one.
    add_registration_arms(arms, {registration, chain, devices});
    // The default compartment's price is the prepare step's own, as the real lookup answers.
    registration->price = std::optional<uint64_t>{7000};
  }

  // EXPECT does not leave the helper, and ASSERT cannot be used in a function that returns a
  // value, so the arm is tested again before the call: calling an empty one would throw.
  std::vector<UiEvent> run(Job job) {
    JobContext ctx = bench.context();
    const JobArm& arm = arms[job.tag()];
    EXPECT_TRUE(arm) << int(job.tag());
    if (arm) arm(ctx, job);
    return bench.events();
  }
  // For jobs that must answer with one confirmation event and nothing else. On any other number it
  // records the failure and returns an empty event, so that sent[0] is never read from an empty
  // list.
  events::RegistrationConfirm only_confirm(Job job) {
    auto sent = run(std::move(job));
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) return {};
    return std::get<events::RegistrationConfirm>(sent[0].kind);
  }
  // The two flags choose the compartment: false, false is the default one, true, false the private
  // one and true, true the ghost one.
  static Job register_job(bool a, bool b, std::string relay = "https://relay.example") {
    return Job{jobs::RegistrationRegister{.transport = TransportConfig::direct(),
                                          .relay = std::move(relay),
                                          .gateway = "https://gw",
                                          .network = "testnet",
                                          .not_default_compartment = a,
                                          .ghost_compartment = b}};
  }

  ArmBench bench;
  std::shared_ptr<ScriptedRegistration> registration = std::make_shared<ScriptedRegistration>();
  std::shared_ptr<ScriptedChain> chain = std::make_shared<ScriptedChain>();
  std::shared_ptr<ScriptedDevices> devices = std::make_shared<ScriptedDevices>();
  JobArms arms;
};

TEST_F(RegistrationArmsTest, TheCompartmentDecidesChecksPriceLayerPublicationPaymentAndDoor) {
  struct Case {
    const char* name;
    bool a, b;
    Strings registration_calls;
    Strings device_calls;
    ConfirmDoor door;
  };
  // The logs are compared whole, so the order counts too: whatever is published goes out before
  // the payment. The default compartment alone asks for the revocation check and the device list,
  // and prepares at its own price. The private one passes the price it looked up, 7000, to prepare
  // and publishes a card instead of a bundle. The ghost one publishes nothing and pays and
  // confirms by the shielded way.
  const Case cases[] = {
      {"default",
       false,
       false,
       {"revocation-check https://gw", "price https://gw", "prepare open testnet default",
        "publish-bundle https://relay.example", "pay https://gw 6a01",
        "confirm transparent https://gw open tx-transparent"},
       {"device-list https://relay.example"},
       {ConfirmDoor::Transparent{"https://gw"}}},
      {"private",
       true,
       false,
       {"price https://gw A", "prepare private testnet 7000", "publish-card https://relay.example",
        "pay https://gw 6a01", "confirm transparent https://gw private tx-transparent"},
       {},
       {ConfirmDoor::Transparent{"https://gw"}}},
      {"ghost",
       true,
       true,
       {"price https://gw A B", "prepare private testnet 7000", "pay-v3 https://gw memo01",
        "confirm shielded https://gw private tx-shielded"},
       {},
       {ConfirmDoor::Shielded{"https://gw"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so what the previous case logged or left waiting would
    // otherwise count towards this one.
    registration->calls.clear();
    devices->calls.clear();
    bench.pending_confirms.clear();
    // The real price lookup asks nothing for the default compartment.
    registration->price = c.a ? std::optional<uint64_t>{7000} : std::optional<uint64_t>{};
    auto confirm = only_confirm(register_job(c.a, c.b));
    EXPECT_EQ(registration->calls, c.registration_calls);
    EXPECT_EQ(devices->calls, c.device_calls);
    ASSERT_EQ(bench.pending_confirms.size(), 1u);
    EXPECT_EQ(bench.pending_confirms[0].door, c.door);
    EXPECT_EQ(bench.pending_confirms[0].private_layer, c.a);
    // The job makes the first check itself, seen as the "confirm" at the end of each log, so the
    // count starts at 1 and not at 0.
    EXPECT_EQ(bench.pending_confirms[0].attempts, 1u);
    EXPECT_EQ(confirm.private_layer, c.a);
    // That first check found the transaction still waiting for a block, which is why the
    // confirmation is kept for later.
    ASSERT_TRUE(confirm.wait.has_value());
    EXPECT_TRUE(std::holds_alternative<ConfirmWait::AwaitingBlock>(confirm.wait->stage));
  }
}

TEST_F(RegistrationArmsTest, ABlankRelayOrAFailedPublicationStillPays) {
  registration->price = std::optional<uint64_t>{};
  (void)only_confirm(register_job(false, false, " \t"));
  // The relay was " \t". White space counts as no relay, so no device list is sent, yet the
  // payment is.
  EXPECT_TRUE(devices->calls.empty());
  EXPECT_EQ(registration->broadcasts, Strings{"tx-transparent"});

  registration->bundle = base::fail(std::string("relay refused the bundle"));
  devices->fail = true;
  auto confirm = only_confirm(register_job(false, false));
  // The log of broadcasts is not cleared within this test, so each paid job adds one entry: two by
  // now, and three after the private one.
  EXPECT_EQ(registration->broadcasts, (Strings{"tx-transparent", "tx-transparent"}));
  // The failed publication is not mentioned in the confirmation's text.
  EXPECT_EQ(confirm.text.find("bundle"), std::string::npos);

  // The private layer pays too when its request card could not be published.
  registration->price = std::optional<uint64_t>{7000};
  registration->card = base::fail(std::string("relay refused the card"));
  (void)only_confirm(register_job(true, false));
  EXPECT_EQ(registration->broadcasts, (Strings{"tx-transparent", "tx-transparent", "tx-transparent"}));
}

TEST_F(RegistrationArmsTest, EachRefusalEndsTheJobWithItsText) {
  struct Case {
    const char* name;
    bool a;
    std::function<void(ScriptedRegistration&)> script;
    std::string text;
    std::string last_call;
  };
  // The last call shows where each job stopped. A revoked number ends it before a price is asked,
  // a refused price before anything is prepared, and a refused preparation before anything is
  // paid. The revoked case uses the default compartment, the one that makes that check.
  const Case cases[] = {
      {"revoked", false, [](auto& s) { s.revoked = "номер ротации отозван"; },
       "номер ротации отозван", "revocation-check https://gw"},
      {"price above the ceiling", true,
       [](auto& s) { s.price = base::fail(std::string("цена шлюза выше потолка")); },
       "цена шлюза выше потолка", "price https://gw A"},
      {"prepare", true, [](auto& s) { s.prepare_refusal = "no identity"; },
       "prepare failed: no identity", "prepare private testnet 7000"},
      {"payment refused", true, [](auto& s) { s.payment = ScriptedRegistration::Payment::Refused; },
       "pay/broadcast failed: insufficient funds", "pay https://gw 6a01"},
      // Sent, but the answer was lost: nothing to confirm by, so nothing is kept.
      {"payment answer lost", true,
       [](auto& s) { s.payment = ScriptedRegistration::Payment::AnswerLost; },
       "pay/broadcast failed: gateway went silent", "pay https://gw 6a01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh script for each case, moved into the shared object, clears the call log and the
    // refusal set by the case before.
    ScriptedRegistration fresh;
    fresh.price = std::optional<uint64_t>{7000};
    c.script(fresh);
    *registration = std::move(fresh);
    // The refusal's text is the whole outcome: no wait is attached, and the layer is still the one
    // that was asked for.
    EXPECT_EQ(only_confirm(register_job(c.a, false)),
              (events::RegistrationConfirm{c.text, std::nullopt, 0, c.a, false}));
    EXPECT_EQ(registration->calls.back(), c.last_call);
    // Nothing may remain in memory or in the profile, or a later resume would check a payment that
    // has no transaction to look for.
    EXPECT_TRUE(bench.pending_confirms.empty());
    EXPECT_TRUE(pending_confirm_records(bench.db).empty());
  }
}

TEST_F(RegistrationArmsTest, PreparingALayerWithoutPaying) {
  // Runs the job that prepares a layer and leaves the broadcast to the user's wallet. at(0) throws
  // if no event came, instead of reading past the end.
  auto step = [&](bool a, std::string relay) {
    auto sent = run(Job{
        jobs::PublishRegistrationLayer{TransportConfig::direct(), a, "testnet", std::move(relay)}});
    EXPECT_EQ(sent.size(), 1u);
    return std::get<events::RegistrationStep>(sent.at(0).kind);
  };
  const std::string hand =
      "Register Open Layer — hand the OP_RETURN + fee to your wallet to broadcast";
  // The hash in the note is cut to its first 12 bytes. This job looks up no price: the fixture's
  // 7000 is ignored, and the fee is the one the prepare step sets by default.
  EXPECT_EQ(
      step(false, "https://relay.example"),
      (events::RegistrationStep{"6a01", "c0ffee", hand + " · bundle published (bundlehash01…)",
                                ScriptedRegistration::kDefaultPrice, false, true}));
  EXPECT_EQ(devices->calls, Strings{"device-list https://relay.example"});
  EXPECT_EQ(registration->calls[0], "prepare open testnet default");

  registration->bundle = std::string("short");
  // A hash shorter than 12 bytes is shown whole and still gets the ellipsis.
  EXPECT_EQ(step(false, "https://relay.example").detail, hand + " · bundle published (short…)");
  registration->bundle = base::fail(std::string("Status(503)"));
  // The preparation stands when the bundle is refused; the reason is just added to the note.
  EXPECT_EQ(step(false, "https://relay.example").detail,
            hand + " · bundle publish failed: Status(503)");

  registration->calls.clear();
  // The private layer publishes nothing here even though a relay is given, so the note has no
  // bundle part and the log holds the preparation alone.
  EXPECT_EQ(step(true, "https://relay.example").detail,
            "Register Private Layer — hand the OP_RETURN + fee to your wallet to broadcast");
  EXPECT_EQ(registration->calls, Strings{"prepare private testnet default"});

  // Without a prepared layer there is nothing to hand over: the reason takes the place of the
  // instruction and the other fields stay empty, 0 or false.
  registration->prepare_refusal = "no identity seed";
  EXPECT_EQ(step(false, ""),
            (events::RegistrationStep{"", "", "no identity seed", 0, false, false}));
}

TEST_F(RegistrationArmsTest, BundleHashNotes) {
  // The limit counts bytes: 16 are cut to 12, while 12 or 3 come back as they are.
  EXPECT_EQ(bundle_hash_note("0123456789abcdef"), "0123456789ab");
  EXPECT_EQ(bundle_hash_note("0123456789ab"), "0123456789ab");
  EXPECT_EQ(bundle_hash_note("abc"), "abc");
  // The 13th byte continues the "é" that starts at the 12th: the whole hash.
  EXPECT_EQ(bundle_hash_note("01234567890\xc3\xa9xyz"), "01234567890\xc3\xa9xyz");
}

TEST_F(RegistrationArmsTest, ConfirmingAgain) {
  auto again = [&](bool a, bool b, Strings gateways) {
    return Job{jobs::RegistrationConfirmAgain{TransportConfig::direct(), a, b, std::move(gateways),
                                              "testnet", "ab12"}};
  };
  // The shielded door needs a gateway, so an empty list is refused before any call is made.
  EXPECT_EQ(only_confirm(again(true, true, {})),
            (events::RegistrationConfirm{"no gateways configured", std::nullopt, 0, true, false}));
  EXPECT_TRUE(registration->calls.empty());

  (void)only_confirm(again(true, true, {"https://g1", "https://g2"}));
  // Of the two gateways given, the shielded check asks the first.
  EXPECT_EQ(registration->calls.back(), "confirm shielded https://g1 private ab12");
  (void)only_confirm(again(false, false, {}));
  // The default compartment goes ahead with an empty list, through the failover door. The two
  // spaces in a row are where the gateways would be named.
  EXPECT_EQ(registration->calls.back(), "confirm failover  open ab12");
  EXPECT_EQ(bench.pending_confirms.back().door, ConfirmDoor{ConfirmDoor::Failover{}});
  EXPECT_FALSE(bench.pending_confirms.back().tombstone.has_value());

  // A rotation still in flight: its tombstone rides on the confirmation.
  std::string tombstone = testing::rotation_at_stage_one(bench.db, *registration);
  (void)only_confirm(again(false, false, {"https://g1"}));
  ASSERT_TRUE(bench.pending_confirms.back().tombstone.has_value());
  EXPECT_EQ(*bench.pending_confirms.back().tombstone, (PendingTombstone{"testnet", tombstone}));
  // Not for the other compartments.
  (void)only_confirm(again(true, false, {"https://g1"}));
  // The rotation is still in flight in the profile, so it is the compartment alone that keeps the
  // tombstone off this confirmation.
  EXPECT_FALSE(bench.pending_confirms.back().tombstone.has_value());
}

TEST_F(RegistrationArmsTest, ResumingStoredConfirmations) {
  // The first three records are well formed, one for each door. The other three have an unknown
  // door, no gateway and an unknown layer; each is skipped without stopping the rest or sending an
  // event.
  write_pending_confirm_records(
      bench.db, {{"transparent", {"https://t1", "https://t2"}, "open", "tx1", 4, std::nullopt},
                 {"failover",
                  {"https://f1", "https://f2"},
                  "private",
                  "tx2",
                  0,
                  TombstoneRecord{"testnet", "6a4c"}},
                 {"shielded", {"https://s1"}, "private", "tx3", 19, std::nullopt},
                 {"carrier-pigeon", {"https://x"}, "open", "bad-door", 1, std::nullopt},
                 {"transparent", {}, "open", "no-bases", 1, std::nullopt},
                 {"transparent", {"https://x"}, "public", "bad-layer", 1, std::nullopt}});
  auto resume = [] { return Job{jobs::ResumeRegistrationConfirms{TransportConfig::direct()}}; };
  EXPECT_TRUE(run(resume()).empty());
  ASSERT_EQ(bench.pending_confirms.size(), 3u);
  // Taken after the job ran, so a confirmation that is due at once has a time no later than this.
  const auto now = std::chrono::steady_clock::now();
  const auto& first = bench.pending_confirms[0];
  // The transparent door takes the first of its two stored gateways, while the failover door below
  // keeps both.
  EXPECT_EQ(first.door, ConfirmDoor{ConfirmDoor::Transparent{"https://t1"}});
  // The count goes on from the stored 4, as it does from 19 further down; a restart does not give
  // a confirmation its attempts back.
  EXPECT_EQ(first.attempts, 4u);
  EXPECT_FALSE(first.private_layer);
  EXPECT_LE(first.due, now);
  EXPECT_EQ(bench.pending_confirms[1].door,
            (ConfirmDoor{ConfirmDoor::Failover{{"https://f1", "https://f2"}}}));
  EXPECT_EQ(bench.pending_confirms[1].tombstone, (PendingTombstone{"testnet", "6a4c"}));
  EXPECT_EQ(bench.pending_confirms[2].door, ConfirmDoor{ConfirmDoor::Shielded{"https://s1"}});
  EXPECT_EQ(bench.pending_confirms[2].attempts, 19u);
  // Nothing is checked by the job itself.
  EXPECT_TRUE(registration->calls.empty());

  // Resuming twice must not double the entries: the three already waiting are recognised, and the
  // number stays 3.
  EXPECT_TRUE(run(resume()).empty());
  EXPECT_EQ(bench.pending_confirms.size(), 3u);
}

TEST_F(RegistrationArmsTest, ResumingTellsOfAnUnfinishedRotation) {
  auto resume = [] { return Job{jobs::ResumeRegistrationConfirms{TransportConfig::direct()}}; };
  (void)testing::rotation_at_stage_two(bench.db, *registration, 777);
  // No record is stored, so the one event comes from the rotation itself. It carries the refusal's
  // text and the 777 given to the set-up.
  EXPECT_EQ(only_confirm(resume()),
            (events::RegistrationConfirm{std::string(registration::kRotationStageTwoRefusal),
                                         std::nullopt, 777, false, false}));

  // A second profile, because the fixture's own is already at stage two.
  ArmBench cut_short;
  testing::registered_profile(cut_short.db);
  std::array<uint8_t, 32> commitment;
  commitment.fill(0xc0);
  MUST(registration::store_pending_rotation(cut_short.db, commitment, 1));
  // Makes sure the set-up really reached stage three before the notice is judged.
  ASSERT_EQ(registration::rotation_stage(cut_short.db), 3);
  JobContext ctx = cut_short.context();
  // run() works on the fixture's bench, so here the arm is called by hand with the other profile's
  // context.
  Job job = resume();
  arms[job.tag()](ctx, job);
  auto sent = cut_short.events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<events::RegistrationConfirm>(sent[0].kind),
            (events::RegistrationConfirm{std::string(kRotationStageThreeNotice), std::nullopt, 0,
                                         false, false}));
}

TEST_F(RegistrationArmsTest, LookingARegistrationUp) {
  // The flag chooses between the two lookups, which answer with different types on the scripted
  // chain but end in the same kind of event.
  auto lookup = [&](bool by_commitment) {
    auto sent = run(Job{
        jobs::RegistrationResolve{TransportConfig::direct(), "https://gw", by_commitment, "key"}});
    EXPECT_EQ(sent.size(), 1u);
    return std::get<events::RegistrationLookup>(sent.at(0).kind);
  };
  messenger_gateway_client::RegistrationHit hit{.txid = "t", .height = 50};
  // Two hits without a proof count as hints: the lookup succeeds with a count of 2 but gives no
  // height.
  chain->by_commitment = registration::CommitmentResolution{{hit, hit}, std::nullopt};
  EXPECT_EQ(lookup(true),
            (events::RegistrationLookup{std::nullopt, "2 hint(s); none verified", 2, true}));
  messenger_gateway_client::ConfirmedRegistration proven{
      .inclusion = {},
      .block_hash = "b",
      .txid = "t",
      .raw_tx_hex = "",
      .inputs = {},
      .height = 50,
      .record = {messenger_registration::record::OnchainRecord::Open{}}};
  // With a proven registration the event also carries its height, 50, next to the number of hints.
  chain->by_commitment = registration::CommitmentResolution{{hit}, proven};
  EXPECT_EQ(lookup(true),
            (events::RegistrationLookup{50, "1 hint(s); verified one at height 50", 1, true}));
  // A lookup by address proves nothing: three hits give a count of 3, no height, and a text that
  // says so.
  chain->by_address = ChainReadService::Hits{hit, hit, hit};
  EXPECT_EQ(lookup(false),
            (events::RegistrationLookup{
                std::nullopt, "3 registration(s) from this address (verify each before trusting)",
                3, true}));
  // Compared before the failing lookups below add their own lines to the log.
  EXPECT_EQ(chain->calls, (Strings{"by-commitment https://gw key", "by-commitment https://gw key",
                                   "by-address https://gw key"}));
  // Either lookup passes the service's reason on as its text, with a count of 0 and the success
  // flag false.
  chain->by_commitment = base::fail(std::string("шлюз отказал"));
  chain->by_address = base::fail(std::string("Status(500)"));
  EXPECT_EQ(lookup(true), (events::RegistrationLookup{std::nullopt, "шлюз отказал", 0, false}));
  EXPECT_EQ(lookup(false), (events::RegistrationLookup{std::nullopt, "Status(500)", 0, false}));
}

}  // namespace
}  // namespace messenger_app::runtime
