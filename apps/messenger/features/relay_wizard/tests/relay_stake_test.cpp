#include "messenger_app/relay_wizard/relay_stake.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "messenger_app/registration/registration_payment.h"
#include "messenger_app/relay_wizard/relay_binding.h"
#include "messenger_app/relay_wizard/stake_journal.h"
#include "messenger_store/kv.h"
#include "relay_stake_fixture.h"

namespace messenger_app::relay_wizard {
namespace {

using testing::kBindingCode;
using testing::kRelayId;
using testing::OperatorGateway;
using testing::package_answer;
using testing::RelayStake;
using testing::txid_of;
using Kind = RelayWizardErrorKind;

TEST_F(RelayStake, PackageIsJournalledThenSubmitted) {
  OperatorGateway gateway;
  serve(gateway, {}, funds());
  gateway.answer("/tx/sendpackage", {.status = 200, .body = "{}"});
  // The answer names the package's own txids, which the test learns from the journal.
  auto first = stake({gateway.base()});
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind, Kind::Tx);  // "{}" is no verdict

  std::vector<StakeSubmission> journal = MUST(stake_journal(db));
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].operation, "stake");
  EXPECT_EQ(journal[0].route, "package");
  EXPECT_EQ(journal[0].raw_hexes, posted_package(gateway));
  // A success status without a verdict does not say the package was refused.
  EXPECT_EQ(journal[0].state, kUnanswered);
  const std::vector<std::string> txids = journal[0].txids;
  ASSERT_EQ(txids.size(), 2u);

  OperatorGateway good;
  serve(good, {}, funds());
  good.answer_json("/tx/sendpackage", package_answer("success", txids));
  auto sent = stake({good.base()});
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
  EXPECT_EQ(sent->first, txids[0]);
  EXPECT_EQ(sent->second, good.base());
  const std::vector<std::string> raws = posted_package(good);
  ASSERT_EQ(raws.size(), 2u);
  // Both TRUC transactions; the parent carries the stake record (TREL, version 1, kind 1,
  // the bound relay) and pays the stake.
  EXPECT_TRUE(raws[0].starts_with("03000000"));
  EXPECT_TRUE(raws[1].starts_with("03000000"));
  EXPECT_NE(raws[0].find("6a4c4e5452454c0101" + kRelayId), std::string::npos);
  EXPECT_TRUE(good.requests_to("/tx/send").empty());
  journal = MUST(stake_journal(db));
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1].raw_hexes, raws);
  EXPECT_EQ(journal[1].state, kAccepted);
  EXPECT_EQ(journal[1].gateway, good.base());
  // The package route leaves no TRUC note.
  EXPECT_TRUE(registration::truc_journal(db).empty());
}

TEST_F(RelayStake, PackageVerdicts) {
  // 422 with "success" is success; any other message is the node's refusal, which no other
  // gateway is asked to overrule.
  OperatorGateway first;
  serve(first, {}, funds());
  first.answer("/tx/sendpackage",
               {.status = 422, .body = package_answer("success", {txid_of('e')})});
  ASSERT_TRUE(stake({first.base()}).has_value());

  OperatorGateway refusing;
  serve(refusing, {}, funds());
  refusing.answer("/tx/sendpackage",
                  {.status = 422,
                   .body = package_answer("transaction failed", {txid_of('e'), txid_of('f')},
                                          "min relay fee not met")});
  OperatorGateway spare;
  serve(spare, {}, funds());
  auto refused = stake({refusing.base(), spare.base()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::PackageRefused);
  EXPECT_EQ(refused.error().text, "узел отверг пакет регистрации реле: transaction failed · " +
                                      txid_of('e') + ": min relay fee not met");
  EXPECT_EQ(spare.request_count(), 0u);
  EXPECT_EQ(MUST(stake_journal(db)).back().state, kRefused);

  // A 500 of the package route is final too; an answer of another chain as well.
  OperatorGateway failing;
  serve(failing, {}, funds());
  failing.answer("/tx/sendpackage", {.status = 500, .body = "{}"});
  refused = stake({failing.base(), spare.base()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "transaction build/broadcast error: Status(500)");
  EXPECT_EQ(spare.request_count(), 0u);
  failing.answer_json("/tx/sendpackage",
                      R"({"network":"mainnet","package_msg":"success","tx-results":{}})");
  refused = stake({failing.base()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "transaction build/broadcast error: ChainMismatch");
}

TEST_F(RelayStake, NoPackageRouteSendsOneTransactionFallingBackToVersionTwo) {
  OperatorGateway gateway;
  serve(gateway, {}, funds());
  gateway.answers("/tx/send",
                  {{.status = 400, .body = "  TRUC-violation: too big "},
                   {.body = R"({"network":"testnet","txid":")" + txid_of('9') + "\"}"}});
  auto sent = stake({gateway.base()});
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
  EXPECT_EQ(sent->first, txid_of('9'));
  const std::vector<std::string> raws = broadcast_raws(gateway);
  ASSERT_EQ(raws.size(), 2u);
  EXPECT_TRUE(raws[0].starts_with("03000000"));
  EXPECT_TRUE(raws[1].starts_with("02000000"));
  EXPECT_EQ(registration::truc_journal(db),
            (std::vector<std::string>{
                "версия 3 не принята (TRUC-violation: too big) — повтор версией 2"}));
  // The package the gateway had no route for, then both single attempts, each written first.
  std::vector<StakeSubmission> journal = MUST(stake_journal(db));
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].route, "package");
  EXPECT_EQ(journal[0].state, kRefused);
  EXPECT_EQ(journal[1].raw_hexes, std::vector<std::string>{raws[0]});
  EXPECT_EQ(journal[1].state, kRefused);
  EXPECT_EQ(journal[2].raw_hexes, std::vector<std::string>{raws[1]});
  EXPECT_EQ(journal[2].state, kAccepted);
}

TEST_F(RelayStake, RefusedBroadcastLosesNothing) {
  OperatorGateway gateway;
  serve(gateway, {}, funds());
  gateway.answer("/tx/send", {.status = 400, .body = "bad-txns-inputs-missingorspent"});
  OperatorGateway spare;
  serve(spare, {}, funds());
  auto refused = stake({gateway.base(), spare.base()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      refused.error(),
      (RelayWizardError{
          Kind::Tx, "transaction build/broadcast error: bad-txns-inputs-missingorspent", false}));
  EXPECT_EQ(broadcast_raws(gateway).size(), 1u);
  EXPECT_EQ(spare.request_count(), 0u);
  // The binding stays, no TRUC note, and the refused transaction is on record.
  EXPECT_EQ(saved_binding_code(db), kBindingCode);
  EXPECT_TRUE(registration::truc_journal(db).empty());
  const StakeSubmission last = MUST(stake_journal(db)).back();
  EXPECT_EQ(last.state, kRefused);
  EXPECT_EQ(last.detail, "bad-txns-inputs-missingorspent");
  EXPECT_EQ(last.raw_hexes, broadcast_raws(gateway));
}

TEST_F(RelayStake, UnansweredSubmissionIsOnRecordAndTheNextGatewayTakesIt) {
  OperatorGateway silent;
  serve(silent, {}, funds());
  silent.answer("/tx/sendpackage", {.raw = ""});  // the connection ends without an answer
  OperatorGateway good;
  serve(good, {}, funds());
  good.answer_json("/tx/sendpackage", package_answer("success", {txid_of('e')}));
  auto sent = stake({silent.base(), good.base()});
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
  EXPECT_EQ(sent->second, good.base());
  const std::vector<StakeSubmission> journal = MUST(stake_journal(db));
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].gateway, silent.base());
  // The next gateway showed nothing of it (its coin unspent): released, its package sent there.
  EXPECT_EQ(journal[0].state, kReleased);
  EXPECT_EQ(journal[0].raw_hexes, posted_package(silent));
  // Both gateways were offered the same package: the outputs and the signatures are the same.
  EXPECT_EQ(journal[1].raw_hexes, journal[0].raw_hexes);
}

TEST_F(RelayStake, AJournalThatDoesNotReadPaysNothingAndIsKept) {
  OperatorGateway gateway;
  serve(gateway, {}, funds());
  const std::string unreadable = R"([{"operation":"stake","state":)";
  ASSERT_TRUE(messenger_store::put_blob(db, kStakeJournalKey, base::as_bytes(unreadable)));
  auto refused = stake({gateway.base()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::Tx);
  EXPECT_TRUE(gateway.requests_to("/tx/sendpackage").empty());
  EXPECT_TRUE(gateway.requests_to("/tx/send").empty());
  EXPECT_EQ(base::as_text(*messenger_store::get_blob(db, kStakeJournalKey)), unreadable);
}

TEST_F(RelayStake, NothingIsSentThatCouldNotBeRecorded) {
  OperatorGateway gateway;
  serve(gateway, {}, funds());
  messenger_app::testing::refuse_kv_writes(db, "relay_stake_journal%");
  auto refused = stake({gateway.base()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::Tx);
  EXPECT_TRUE(refused.error().text.starts_with(
      "transaction build/broadcast error: транзакция не разослана: её не удалось записать в "
      "профиль до рассылки ("))
      << refused.error().text;
  EXPECT_TRUE(gateway.requests_to("/tx/sendpackage").empty());
  EXPECT_TRUE(gateway.requests_to("/tx/send").empty());
}

TEST_F(RelayStake, StopDuringTheSubmissionWritesNothingMore) {
  OperatorGateway gateway;
  serve(gateway, {}, funds());
  OperatorGateway spare;
  serve(spare, {}, funds());
  std::stop_source stop;
  // The chain check, parameters, relay list, outputs, then the package: held until the stop
  // ends it.
  gateway.stop_at_request(5, [&] { stop.request_stop(); });
  auto outcome = stake({gateway.base(), spare.base()}, stop.get_token());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(gateway.requests_to("/tx/sendpackage").size(), 1u);
  EXPECT_TRUE(gateway.requests_to("/tx/send").empty());
  EXPECT_EQ(spare.request_count(), 0u);
  // What was signed is on record, its fate unknown.
  const std::vector<StakeSubmission> journal = MUST(stake_journal(db));
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].state, kSubmitting);
}

}  // namespace
}  // namespace messenger_app::relay_wizard
