/*
 * Drives single steps of a registration's confirmation against a scripted service. A test queues
 * answers in `confirm_answers`, hands `confirm_step` a `PendingConfirm`, and compares the returned
 * event with the two places where a wait lives: the bench's `pending_confirms` in memory and the
 * records in its database. A retryable miss leaves the entry in both with its count raised, while
 * a final answer leaves it in neither. A confirmed rotation goes on to broadcast its tombstone in
 * the same step, and `deactivation_step` repeats that broadcast when its answer was lost.
 */
#include "messenger_app/worker/confirm_step.h"

#include <gtest/gtest.h>

#include "arm_bench.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_registration/registration.h"
#include "messenger_store/kv.h"
#include "messenger_store/registration.h"
#include "rotation_fixture.h"
#include "scripted_registration.h"

namespace messenger_app::runtime {
namespace {

using confirm_checks::Confirmed;
using confirm_checks::Unconfirmed;
using testing::ArmBench;
using testing::ScriptedRegistration;

// 64 digits, longer than the 12 shown to the user, so the expected texts carry `0123456789ab…`.
const std::string kTxid = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The door decides where to ask and how a miss reads: failover holds a list of gateways and shows
// the miss text as it is, while the transparent door wraps it in a sentence that names the
// transaction.
ConfirmDoor failover() { return {ConfirmDoor::Failover{{"https://gw1", "https://gw2"}}}; }
ConfirmDoor transparent() { return {ConfirmDoor::Transparent{"https://gw1"}}; }
ConfirmDoor shielded() { return {ConfirmDoor::Shielded{"https://gw1"}}; }

// `std::get` throws on an event of another kind, which fails the test. The result refers into
// `event`, so it may be kept only while that event lives.
const events::RegistrationConfirm& confirm_of(const UiEvent& event) {
  return std::get<events::RegistrationConfirm>(event.kind);
}

struct ConfirmStepTest : ::testing::Test {
  UiEvent step(PendingConfirm entry) {
    JobContext ctx = bench.context();
    return confirm_step(ctx, service, std::move(entry));
  }
  // `attempts` counts the asks already made, so 18 here makes the next step the 19th. The layer is
  // private in every entry built here, and `then_tombstone` turns a plain confirmation into a
  // rotation's.
  PendingConfirm entry(ConfirmDoor door, uint32_t attempts, bool with_tombstone = false) {
    auto pending = PendingConfirm::first(std::move(door), TransportConfig::direct(), true, kTxid);
    pending.attempts = attempts;
    if (with_tombstone) return std::move(pending).then_tombstone("testnet", "6a4c87");
    return pending;
  }

  ArmBench bench;
  ScriptedRegistration service;
};

// The limit is 20 asks. With 18 made, a retryable miss is number 19 and waits again; with 19 made
// it is number 20 and gives up. A miss that is not retryable ends the wait at whatever count, as
// with 3 made before, and its event has no `wait` at all.
TEST_F(ConfirmStepTest, MissesBeforeTheLastRearmAndTheLastGivesUp) {
  struct Case {
    const char* name;
    ConfirmDoor door;
    bool tombstone;
    uint32_t attempts_before;
    Unconfirmed miss;
    std::string text;
    std::optional<ConfirmWait> wait;
  };
  const std::string tail19 = " — спрошу снова через 60 с (попытка 19 из 20)";
  const Case cases[] = {
      {"failover, 19th",
       failover(),
       false,
       18,
       {"шлюз: нет в блоке", true},
       "шлюз: нет в блоке" + tail19,
       ConfirmWait{ConfirmWait::AwaitingBlock{kTxid, 60, 19, 20}}},
      {"transparent, 19th",
       transparent(),
       false,
       18,
       {"mempool", true},
       "broadcast tx 0123456789ab… — awaiting confirmation (mempool)" + tail19,
       ConfirmWait{ConfirmWait::AwaitingBlock{kTxid, 60, 19, 20}}},
      {"rotation, 19th",
       transparent(),
       true,
       18,
       {"mempool", true},
       "ротация: новая reg отправлена, ждём подтверждения; старый ключ не деактивирован "
       "(mempool)" +
           tail19,
       ConfirmWait{ConfirmWait::AwaitingBlock{kTxid, 60, 19, 20}}},
      {"shielded, 20th",
       shielded(),
       false,
       19,
       {"mempool", true},
       "подтверждение не дождалось блока: 20 попыток раз в 60 с — транзакция 0123456789ab… всё "
       "ещё не в блоке (mempool); регистрация не продвинута, повторите подтверждение позже",
       ConfirmWait{ConfirmWait::GaveUp{kTxid, 20, 20}}},
      {"rotation, 20th",
       transparent(),
       true,
       19,
       {"mempool", true},
       "ротация: подтверждение не дождалось блока: 20 попыток раз в 60 с — новая регистрация "
       "0123456789ab… всё ещё не в блоке (mempool); надгробие не разослано, старый ключ "
       "активен, ротация не завершена",
       ConfirmWait{ConfirmWait::GaveUp{kTxid, 20, 20}}},
      {"not retryable, early",
       failover(),
       false,
       3,
       {"TxidMismatch", false},
       "TxidMismatch",
       std::nullopt},
      {"not retryable, transparent",
       transparent(),
       false,
       0,
       {"BadProof", false},
       "broadcast tx 0123456789ab… — awaiting confirmation (BadProof)",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is emptied because the bench serves every case. The stored records need no
    // clearing: all cases use `kTxid`, and a transaction has at most one record.
    bench.pending_confirms.clear();
    service.confirm_answers = {c.miss};
    // Taken before the step, so `before + kConfirmRetryDelay` is a lower bound for `due` however
    // long the step runs.
    const auto before = std::chrono::steady_clock::now();
    UiEvent event = step(entry(c.door, c.attempts_before, c.tombstone));
    const auto& confirm = confirm_of(event);
    EXPECT_EQ(confirm.text, c.text);
    EXPECT_EQ(confirm.wait, c.wait);
    EXPECT_FALSE(confirm.confirmed);
    EXPECT_TRUE(confirm.private_layer);
    EXPECT_EQ(confirm.height, 0u);

    // Testing `c.wait` alone would not do: giving up also carries a wait, in its `GaveUp` stage,
    // but arms nothing.
    const bool rearmed =
        c.wait && std::holds_alternative<ConfirmWait::AwaitingBlock>(c.wait->stage);
    auto records = pending_confirm_records(bench.db);
    if (rearmed) {
      ASSERT_EQ(bench.pending_confirms.size(), 1u);
      EXPECT_EQ(bench.pending_confirms[0].attempts, c.attempts_before + 1);
      EXPECT_GE(bench.pending_confirms[0].due, before + kConfirmRetryDelay);
      ASSERT_EQ(records.size(), 1u);
      // The raised count is stored as well as held in memory, so a restart goes on from it and
      // does not win a fresh 20 attempts.
      EXPECT_EQ(records[0].attempts, c.attempts_before + 1);
    } else {
      // Giving up and a final miss both clear memory and store; a record left behind would be
      // picked up again after a restart.
      EXPECT_TRUE(bench.pending_confirms.empty());
      EXPECT_TRUE(records.empty());
    }
  }
}

TEST_F(ConfirmStepTest, TheRecordIsStoredBeforeTheGatewayIsAsked) {
  // Reads the store from inside the gateway call, the only moment at which the order of storing
  // and asking can be seen, then answers as the scripted service does.
  struct Peek final : ScriptedRegistration {
    ConfirmCheck confirm_registration(messenger_store::EncryptedDb& db, const ConfirmDoor& door,
                                      const TransportConfig& transport, bool private_layer,
                                      std::string_view txid, std::stop_token stop) override {
      seen = pending_confirm_records(db);
      return ScriptedRegistration::confirm_registration(db, door, transport, private_layer, txid,
                                                        stop);
    }
    std::vector<PendingConfirmRecord> seen;
  } peek;
  JobContext ctx = bench.context();
  (void)confirm_step(ctx, peek, entry(shielded(), 4));
  ASSERT_EQ(peek.seen.size(), 1u);
  // The count is still 4, not 5: the ask in progress is not counted until it is answered. A worker
  // stopped during the call therefore finds its record and repeats that ask.
  EXPECT_EQ(peek.seen[0],
            (PendingConfirmRecord{"shielded", {"https://gw1"}, "private", kTxid, 4, std::nullopt}));
}

TEST_F(ConfirmStepTest, ConfirmedTexts) {
  // Taken in order: the first step gets 812 and the second 813.
  service.confirm_answers = {Confirmed{812}, Confirmed{813}};
  EXPECT_EQ(confirm_of(step(entry(failover(), 2))),
            (events::RegistrationConfirm{"registered on-chain at height 812 (proof verified)",
                                         std::nullopt, 812, true, true}));
  // Six characters are fewer than 12, so the id appears whole. The failover text above names no
  // transaction, while this door's text does.
  auto short_one = PendingConfirm::first(shielded(), TransportConfig::direct(), false, "abc123");
  EXPECT_EQ(
      confirm_of(step(std::move(short_one))),
      (events::RegistrationConfirm{"registered on-chain at height 813 (tx abc123…, proof verified)",
                                   std::nullopt, 813, false, true}));
  EXPECT_TRUE(pending_confirm_records(bench.db).empty());
  EXPECT_TRUE(bench.pending_confirms.empty());
}

TEST_F(ConfirmStepTest, AConfirmedRotationSendsItsTombstone) {
  // `AnswerLost` is the awkward outcome: the tombstone was sent, but the sender cannot know that
  // it arrived.
  for (auto outcome :
       {ScriptedRegistration::Payment::Answered, ScriptedRegistration::Payment::AnswerLost}) {
    // A fresh bench for each outcome, since an answered tombstone ends the rotation and would
    // leave nothing for the next round.
    ArmBench fresh;
    ScriptedRegistration rotation;
    std::string tombstone = testing::rotation_at_stage_two(fresh.db, rotation, 900);
    rotation.tombstone_send = outcome;
    rotation.confirm_answers = {Confirmed{900}};
    const bool answered = outcome == ScriptedRegistration::Payment::Answered;
    SCOPED_TRACE(answered ? "answered" : "answer lost");

    JobContext ctx = fresh.context();
    auto pending = PendingConfirm::first(transparent(), TransportConfig::direct(), false, kTxid);
    UiEvent event =
        confirm_step(ctx, rotation, std::move(pending).then_tombstone("testnet", tombstone));
    const auto& confirm = confirm_of(event);
    EXPECT_EQ(rotation.calls.back(), "send-tombstone https://gw1 testnet");
    EXPECT_EQ(rotation.broadcasts, std::vector<std::string>{"tombstone"});
    EXPECT_EQ(confirm.height, 900u);
    // The height is 900 either way, because the new registration is in its block. `confirmed`
    // speaks for the whole rotation, so it stays false while the old key may still be active.
    EXPECT_EQ(confirm.confirmed, answered);
    EXPECT_FALSE(confirm.wait.has_value());
    auto marker = messenger_store::get_blob(fresh.db, registration::kPendingRotationKey);
    if (answered) {
      EXPECT_EQ(confirm.text,
                "ключ ротирован — новая регистрация на высоте 900, старый деактивирован");
      // A finished rotation leaves its marker present but empty, which `rotation_stage` reads as
      // 0.
      EXPECT_EQ(marker, base::Bytes{});
      EXPECT_EQ(registration::rotation_stage(fresh.db), 0);
    } else {
      EXPECT_EQ(confirm.text,
                "новая регистрация подтверждена на высоте 900, но старый ключ НЕ деактивирован "
                "(broadcast tombstone не удался) — повторите деактивацию");
      EXPECT_EQ(registration::rotation_stage(fresh.db), 2);  // job 41 can send it again
    }
    // The wait for the block is over even when the tombstone's answer was lost; stage 2 is what
    // remembers the unfinished part, not a pending record.
    EXPECT_TRUE(pending_confirm_records(fresh.db).empty());
  }
}

TEST_F(ConfirmStepTest, RecordsKeepOnePerTransaction) {
  auto first = entry(failover(), 0);
  pending_confirm_put(bench.db, first);
  first.attempts = 7;
  pending_confirm_put(bench.db, first);
  // The third put for the same transaction: its count of 1 replaces the 7, and the second
  // `then_tombstone` replaces the tombstone that `entry` had set.
  pending_confirm_put(bench.db, entry(transparent(), 1, true).then_tombstone("devnet", "6a99"));
  auto stored = messenger_store::get_blob(bench.db, kPendingConfirmsKey);
  ASSERT_TRUE(stored);
  // Same txid, so the rotation's record replaced the other.
  EXPECT_EQ(std::string(base::as_text(*stored)),
            R"([{"door":"transparent","bases":["https://gw1"],"layer":"private","txid":")" + kTxid +
                R"(","attempts":1,"tombstone":{"network":"devnet","tomb_hex":"6a99"}}])");

  auto other = PendingConfirm::first(failover(), TransportConfig::direct(), false, "ff");
  pending_confirm_put(bench.db, other);
  // A new transaction is added after the existing one. With no tombstone the key is left out
  // altogether. The exact text matters, since records written by one run are read by the next.
  EXPECT_EQ(std::string(base::as_text(*messenger_store::get_blob(bench.db, kPendingConfirmsKey))),
            R"([{"door":"transparent","bases":["https://gw1"],"layer":"private","txid":")" + kTxid +
                R"(","attempts":1,"tombstone":{"network":"devnet","tomb_hex":"6a99"}},)"
                R"({"door":"failover","bases":["https://gw1","https://gw2"],"layer":"open",)"
                R"("txid":"ff","attempts":0}])");
  pending_confirm_drop(bench.db, kTxid);
  ASSERT_EQ(pending_confirm_records(bench.db).size(), 1u);
  EXPECT_EQ(pending_confirm_records(bench.db)[0].txid, "ff");

  // Damaged contents read as no records and raise no error: text that is not JSON, an entry
  // without its other fields, an object where the list belongs.
  for (std::string damaged : {"", "not json", R"([{"door":"failover"}])", "{}"}) {
    messenger_app::testing::put(bench.db, kPendingConfirmsKey, base::as_bytes(damaged));
    EXPECT_TRUE(pending_confirm_records(bench.db).empty()) << damaged;
  }
}

TEST_F(ConfirmStepTest, ShortTxids) {
  EXPECT_EQ(short_txid(kTxid), "0123456789ab");
  EXPECT_EQ(short_txid("abc"), "abc");
  EXPECT_EQ(short_txid(""), "");
}

TEST_F(ConfirmStepTest, DeactivationOnlyForAConfirmedRotation) {
  // The return type is deduced as a value, so the confirmation is copied out before the temporary
  // event it refers to is destroyed.
  auto deactivate = [&](ArmBench& on, ScriptedRegistration& with) {
    JobContext ctx = on.context();
    return confirm_of(
        deactivation_step(ctx, with, "testnet", "https://gw9", TransportConfig::direct()));
  };
  // No rotation, then a rotation whose new registration is not confirmed yet.
  EXPECT_EQ(deactivate(bench, service),
            (events::RegistrationConfirm{std::string(kNothingToDeactivate), std::nullopt, 0, false,
                                         false}));
  (void)testing::rotation_at_stage_one(bench.db, service);
  // At stage one the new registration is unconfirmed. Retiring the old key now could leave the
  // user with no working registration, so nothing is broadcast.
  EXPECT_EQ(deactivate(bench, service).text, kNothingToDeactivate);
  EXPECT_TRUE(service.broadcasts.empty());

  ScriptedRegistration lost;
  lost.tombstone_send = ScriptedRegistration::Payment::AnswerLost;
  ArmBench stage_two;
  (void)testing::rotation_at_stage_two(stage_two.db, lost, 1200);
  auto failed = deactivate(stage_two, lost);
  EXPECT_EQ(failed.height, 1200u);
  EXPECT_FALSE(failed.confirmed);
  // The lost answer keeps stage 2, which is what allows the second call below to send the
  // tombstone again from the same store.
  EXPECT_EQ(registration::rotation_stage(stage_two.db), 2);

  lost.tombstone_send = ScriptedRegistration::Payment::Answered;
  auto done = deactivate(stage_two, lost);
  EXPECT_EQ(done, (events::RegistrationConfirm{
                      "ключ ротирован — новая регистрация на высоте 1200, старый деактивирован",
                      std::nullopt, 1200, false, true}));
  // The tombstone goes to the gateway passed to this call.
  EXPECT_EQ(lost.calls.back(), "send-tombstone https://gw9 testnet");
  EXPECT_EQ(registration::rotation_stage(stage_two.db), 0);
  // After success the stage is 0, so one more call finds nothing to do and does not report a
  // second deactivation.
  EXPECT_EQ(deactivate(stage_two, lost).text, kNothingToDeactivate);
}

TEST_F(ConfirmStepTest, NewRegistrationHeight) {
  // 0 stands for no confirmed height: it is returned with nothing stored and also, below, while
  // the open layer still waits for its block. Only a Registered layer yields its own height, 4321.
  EXPECT_EQ(new_registration_height(bench.db), 0u);
  using messenger_registration::RegistrationStatus;
  MUST(messenger_store::save_registration(
      bench.db,
      {messenger_registration::Layer::Open, {RegistrationStatus::PendingChainConfirm{"tx"}}}));
  EXPECT_EQ(new_registration_height(bench.db), 0u);
  testing::save_open_registered(bench.db, "tx", 4321);
  EXPECT_EQ(new_registration_height(bench.db), 4321u);
}

}  // namespace
}  // namespace messenger_app::runtime
