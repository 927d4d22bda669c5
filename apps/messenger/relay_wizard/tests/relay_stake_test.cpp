/*
 * Runs stakes and deregistrations against local HTTP gateways and a scratch profile, then compares
 * three things: the outcome returned, the requests each gateway saw and the entries left in the
 * stake journal. Fixture helpers fill a gateway's routes, start the operation and pull the raw
 * transactions out of the posted bodies, so what was sent can be matched with what was recorded.
 * The journal lives in the fixture's database and carries over between stakes in one test, so a
 * later step may depend on an earlier one. Two plain tests call the pending-submission lookup and
 * the error wording directly, without a gateway.
 */
#include "messenger_app/relay_wizard/relay_stake.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/testing/text_patterns.h"
#include "messenger_app/registration/registration_payment.h"
#include "messenger_app/relay_wizard/relay_binding.h"
#include "messenger_app/relay_wizard/stake_journal.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_app/wallet/tavid_ticket.h"
#include "messenger_store/kv.h"
#include "operator_gateway.h"

namespace messenger_app::relay_wizard {
namespace {

using testing::kGatewayTransport;
using testing::ListedRelay;
using testing::ListedUtxo;
using testing::OperatorGateway;
using testing::params_body;
using testing::relays_body;
using testing::utxos_body;
using Kind = RelayWizardErrorKind;

// SHA-256 of the endpoint, first 8 bytes (Python hashlib).
const std::string kEndpoint = "https://relay.example:8443";
// The last byte differs from the others, so a reversed or truncated id would not be found in a raw
// transaction.
const std::string kRelayId = std::string(62, 'a') + "0b";
// The 16 digits after the second # belong to kEndpoint, so changing the endpoint means computing
// them again.
const std::string kBindingCode = "tavrin-relay:" + kRelayId + "#" + kEndpoint + "#40a434df48fed20e";
// Served as the effective minimum stake. It is far below the 1'000'000 atoms that funds() offers
// by default, so ordinary tests do not run short.
constexpr uint64_t kStake = 50'000;

// An id made of one repeated digit reads the same when its bytes are reversed, so internal_order
// leaves such an id unchanged.
std::string txid_of(char c) { return std::string(64, c); }

// The hex of a txid as an input spends it: byte-reversed.
std::string internal_order(const std::string& txid) {
  // Takes digit pairs from the end: 0a1b2c becomes 2c1b0a. The length must be even, since a single
  // leading digit would be dropped.
  std::string out;
  for (size_t i = txid.size(); i >= 2; i -= 2) out += txid.substr(i - 2, 2);
  return out;
}

// The gateway's answer to a package; `message` and `error` are plain texts that JSON needs not
// escape.
std::string package_answer(std::string_view message, const std::vector<std::string>& txids,
                           std::optional<std::string> error = std::nullopt) {
  // Results are keyed by position as w0, w1 and so on. An error is attached to w0 only, so with
  // two txids the second entry carries just its txid.
  std::string results;
  for (size_t i = 0; i < txids.size(); ++i) {
    results += (i ? ",\"w" : "\"w") + std::to_string(i) + "\":{";
    if (i == 0 && error) results += R"("error":")" + *error + "\",";
    results += R"("txid":")" + txids[i] + "\"}";
  }
  return R"({"network":"testnet","package_msg":")" + std::string(message) + R"(","tx-results":{)" +
         results + "}}";
}

// The raw transactions of a posted package: a JSON array of hex texts.
std::vector<std::string> posted_hexes(const std::string& body) {
  // The pattern also accepts an empty array, which yields an empty list, so tests check the number
  // of transactions before indexing.
  EXPECT_TRUE(base::testing::matches(body, R"re(\[("[0-9a-f]+"(,"[0-9a-f]+")*)?\])re")) << body;
  return base::testing::all_matches(body, R"re("([0-9a-f]+)")re", 1);
}

class RelayStake : public testing::OperatorProfile {
 protected:
  // Binding happens here, so each test of this fixture starts with kRelayId bound and has to
  // delete the binding to see the unbound case.
  RelayStake() { MUST(bind_relay_code(db, kBindingCode)); }

  // A gateway whose chain is at 1050 of a 144-block epoch, that lists `relays` and holds `utxos`.
  void serve(OperatorGateway& gateway, std::vector<ListedRelay> relays,
             std::vector<ListedUtxo> utxos) {
    // With epochs of 144 blocks, height 1050 lies in the one from 1008 to 1151. The next boundary,
    // 1152, is 102 blocks away, so the check for a near boundary does not stop these stakes.
    gateway.answer_json("/network/params", params_body(1050, 144, kStake));
    gateway.answer_json("/network/relays", relays_body(relays));
    // Neither submission route is set here. A path without an answer gets a 404, so a test that
    // wants a package or a single transaction taken must add that answer itself.
    gateway.answer_json("/transparent/utxos", utxos_body(utxos));
  }
  std::vector<ListedUtxo> funds(uint64_t value = 1'000'000) {
    return {{txid_of('1'), 0, script(0, 0), value}};
  }
  // On success the pair holds the txid first and then the base of the gateway that took it.
  base::Result<std::pair<std::string, std::string>, RelayWizardError> stake(
      std::vector<std::string> gateways, std::stop_token stop = {}) {
    return stake_and_broadcast_failover(gateways, "testnet", db, kGatewayTransport, stop);
  }
  base::Result<std::pair<std::string, std::string>, RelayWizardError> dereg(
      std::vector<std::string> gateways) {
    return dereg_and_broadcast_failover(gateways, "testnet", db, kGatewayTransport);
  }
  // Reports a failure unless there was exactly one post. With no post it returns an empty list,
  // and with several it reads the first.
  std::vector<std::string> posted_package(const OperatorGateway& gateway) {
    auto posts = gateway.requests_to("/tx/sendpackage");
    EXPECT_EQ(posts.size(), 1u);
    if (posts.empty()) return {};
    return posted_hexes(posts[0].body);
  }
  std::vector<std::string> broadcast_raws(const OperatorGateway& gateway) {
    std::vector<std::string> out;
    for (const auto& sent : gateway.requests_to("/tx/send")) {
      const auto raw = base::testing::match_groups(sent.body, R"re(\{"raw_tx":"([0-9a-f]+)"\})re");
      EXPECT_FALSE(raw.empty()) << sent.body;
      // A body that does not match still adds an empty text, so positions in the result keep
      // matching the order of the requests.
      out.push_back(raw.empty() ? "" : raw[1]);
    }
    return out;
  }
};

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
  // The coin is listed as unspent again, so the unanswered stake from the first gateway does not
  // block this one. The same coin and keys give the same package, which is why the txids learned
  // above fit this answer.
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
  // The script starts with OP_RETURN (6a) and OP_PUSHDATA1 (4c) with a length of 4e, 78 bytes.
  // Then come the ASCII letters TREL, version 01, kind 01 and the relay id. The 03000000 checked
  // above is version 3 as a little-endian 32-bit number.
  EXPECT_NE(raws[0].find("6a4c4e5452454c0101" + kRelayId), std::string::npos);
  // Once the package is accepted, the route for single transactions is not used at all.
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
  // This gateway shows the coin as unspent, so the stake accepted a moment ago does not count as
  // pending and a package is submitted again.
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
  // The text joins the package message with the transaction that has an error. The second txid has
  // none, so it is not named.
  EXPECT_EQ(refused.error().text, "узел отверг пакет регистрации реле: transaction failed · " +
                                      txid_of('e') + ": min relay fee not met");
  // No request at all, not even a chain check: a refusal by the node ends the attempt before the
  // next gateway is contacted.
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
  // The body says success, but for another network. The network decides, so the message does not
  // count.
  failing.answer_json("/tx/sendpackage",
                      R"({"network":"mainnet","package_msg":"success","tx-results":{}})");
  refused = stake({failing.base()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "transaction build/broadcast error: ChainMismatch");
}

// The package path has no answer here, so its 404 leads to the single-transaction route. The first
// attempt is version 3, and the TRUC refusal leads to a second one in version 2.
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
  // The note quotes the gateway's words without the spaces that surrounded them in the body.
  EXPECT_EQ(registration::truc_journal(db),
            (std::vector<std::string>{
                "версия 3 не принята (TRUC-violation: too big) — повтор версией 2"}));
  // The package the gateway had no route for, then both single attempts, each written first.
  std::vector<StakeSubmission> journal = MUST(stake_journal(db));
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].route, "package");
  // A 404 is a definite answer that the package was not taken, so the entry is refused and not
  // unanswered.
  EXPECT_EQ(journal[0].state, kRefused);
  EXPECT_EQ(journal[1].raw_hexes, std::vector<std::string>{raws[0]});
  EXPECT_EQ(journal[1].state, kRefused);
  EXPECT_EQ(journal[2].raw_hexes, std::vector<std::string>{raws[1]});
  EXPECT_EQ(journal[2].state, kAccepted);
}

// This refusal concerns the inputs and not the TRUC rules, so no version 2 attempt follows and a
// single broadcast is seen.
TEST_F(RelayStake, RefusedBroadcastLosesNothing) {
  OperatorGateway gateway;
  serve(gateway, {}, funds());
  gateway.answer("/tx/send", {.status = 400, .body = "bad-txns-inputs-missingorspent"});
  OperatorGateway spare;
  serve(spare, {}, funds());
  auto refused = stake({gateway.base(), spare.base()});
  ASSERT_FALSE(refused.has_value());
  // The false is the retryable flag, which agrees with the spare gateway seeing no request.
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
  // A lost connection moves on to the next gateway, unlike a refusal, which ends the attempt.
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

TEST_F(RelayStake, AStakeThatMayBeOnItsWayIsNotPaidAgain) {
  // The package reaches the gateway, and the connection ends before its answer.
  OperatorGateway gateway;
  serve(gateway, {}, funds());
  gateway.answer("/tx/sendpackage", {.raw = ""});
  // This first attempt must fail: it leaves the unanswered entry that the rest of the test builds
  // on.
  ASSERT_FALSE(stake({gateway.base()}).has_value());
  const StakeSubmission lost = MUST(stake_journal(db)).back();
  ASSERT_EQ(lost.state, kUnanswered);
  ASSERT_EQ(lost.txids.size(), 2u);
  EXPECT_EQ(lost.relay_id, kRelayId);
  // A spent coin is recorded as its txid, a colon and the output index.
  EXPECT_EQ(lost.spent, std::vector<std::string>{txid_of('1') + ":0"});
  const std::string pending_words = "a stake of this relay is already on its way (transaction " +
                                    lost.txids[0] +
                                    ", unanswered) — it is not paid again; wait until the chain "
                                    "shows it, or until the gateway no longer knows it";

  // The retry finds the gateway knowing it: nothing new is signed or sent, on this gateway or
  // the next.
  OperatorGateway spare;
  serve(spare, {}, funds());
  // Two signs that the gateway knows the lost package. In the first row its coin is still listed,
  // but an output of the lost parent is there too, with 0 confirmations. In the second the coin is
  // missing from the list, which counts as spent.
  struct Case {
    const char* name;
    std::vector<ListedUtxo> utxos;
  } shown[] = {
      {"its change waits in the mempool",
       {{txid_of('1'), 0, script(0, 0), 1'000'000}, {lost.txids[0], 1, script(1, 0), 900'000, 0}}},
      {"its coin is spent", {{txid_of('2'), 0, script(0, 0), 1'000'000}}},
  };
  for (const auto& c : shown) {
    gateway.answer_json("/transparent/utxos", utxos_body(c.utxos));
    auto again = stake({gateway.base(), spare.base()});
    ASSERT_FALSE(again.has_value()) << c.name;
    EXPECT_EQ(again.error(), (RelayWizardError{Kind::AlreadyStaked, pending_words})) << c.name;
  }
  // The one post is the lost submission itself; neither retry added another.
  EXPECT_EQ(gateway.requests_to("/tx/sendpackage").size(), 1u);
  EXPECT_TRUE(gateway.requests_to("/tx/send").empty());
  EXPECT_EQ(spare.request_count(), 0u);
  EXPECT_EQ(MUST(stake_journal(db)).size(), 1u);

  // Journalled as taken, the stake is answered with its own transaction.
  settle_submission(db, lost.txids, kAccepted, "success");
  auto taken = stake({gateway.base()});
  ASSERT_TRUE(taken.has_value()) << taken.error().text;
  EXPECT_EQ(taken->first, lost.txids[0]);
  EXPECT_EQ(gateway.requests_to("/tx/sendpackage").size(), 1u);

  // A gateway that shows nothing of it (the coin unspent, no output of its own) gets the very
  // same package: the same coin, so at most one of the two is ever mined.
  settle_submission(db, lost.txids, kUnanswered, "");
  gateway.answer_json("/transparent/utxos", utxos_body(funds()));
  gateway.answer_json("/tx/sendpackage", package_answer("success", lost.txids));
  auto resent = stake({gateway.base()});
  ASSERT_TRUE(resent.has_value()) << resent.error().text;
  EXPECT_EQ(resent->first, lost.txids[0]);
  // The last post is compared because the first one is the lost submission. Its bytes must equal
  // the recorded ones, so what goes out is the same package.
  EXPECT_EQ(posted_hexes(gateway.requests_to("/tx/sendpackage").back().body), lost.raw_hexes);
}

TEST_F(RelayStake, AStakeLeavesTheCoinsOfOpenPaymentsAlone) {
  namespace wallet = messenger_app::wallet;
  const std::string held = txid_of('2');
  const std::string coin = held + ":0";
  // Each row leaves a record from a different journal, a wallet send or a TavID ticket, that
  // claims the same coin and has no clear answer.
  struct Case {
    const char* name;
    std::function<void()> leave;
  } cases[] = {
      {"a wallet payment without a clear answer",
       [&] {
         MUST(wallet::record_signed_send(db, {.txid = txid_of('d'),
                                              .raw_tx = "00",
                                              .network = "testnet",
                                              .spent = {coin},
                                              .signed_at = 1}));
         MUST(wallet::settle_send(db, txid_of('d'), wallet::kSendUnanswered, "", "Unavailable"));
       }},
      {"a TavID commit without a clear answer",
       [&] {
         MUST(wallet::put_tavid_ticket(db, {.commitment_hex = std::string(64, '4'),
                                            .name = "abcdefg",
                                            .nonce_hex = std::string(64, '6'),
                                            .commit_txid = txid_of('5'),
                                            .raw_tx = "00",
                                            .spent = {coin},
                                            .network = "testnet",
                                            .signed_at = 1,
                                            .state = "unanswered"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both journals are emptied so that only the row's own record can hold the coin back. The
    // stake journal starts empty for the same reason.
    MUST(messenger_store::delete_blobs_with_prefix(db, wallet::kSendJournalPrefix));
    MUST(messenger_store::delete_blobs_with_prefix(db, wallet::kTavidTicketPrefix));
    MUST(messenger_store::put_blob(db, kStakeJournalKey, base::as_bytes("[]")));
    c.leave();
    // The held coin is listed first and is the larger; the stake is paid from the other.
    OperatorGateway gateway;
    serve(gateway, {},
          {{held, 0, script(0, 0), 5'000'000}, {txid_of('1'), 0, script(0, 0), 1'000'000}});
    gateway.answer_json("/tx/sendpackage", package_answer("success", {txid_of('e')}));
    ASSERT_TRUE(stake({gateway.base()}).has_value());
    const std::vector<std::string> raws = posted_package(gateway);
    ASSERT_EQ(raws.size(), 2u);
    // An input carries the txid of the coin it spends in internal order, so its absence from the
    // parent shows that the held coin was left alone.
    EXPECT_EQ(raws[0].find(internal_order(held)), std::string::npos);
    EXPECT_NE(raws[0].find(internal_order(txid_of('1'))), std::string::npos);

    // With only the held coin, nothing is signed or sent, and the refusal says why.
    MUST(messenger_store::put_blob(db, kStakeJournalKey, base::as_bytes("[]")));
    OperatorGateway only_held;
    serve(only_held, {}, {{held, 0, script(0, 0), 5'000'000}});
    auto refused = stake({only_held.base()});
    ASSERT_FALSE(refused.has_value());
    // The coin holds 5'000'000 atoms, which would cover the stake, so the words must name the hold
    // as the reason and not just a low balance.
    EXPECT_NE(refused.error().text.find(
                  "(1 coin(s) held back: an earlier payment without a clear answer spends them)"),
              std::string::npos)
        << refused.error().text;
    EXPECT_TRUE(only_held.requests_to("/tx/sendpackage").empty());
    EXPECT_TRUE(only_held.requests_to("/tx/send").empty());
  }
}

TEST_F(RelayStake, AJournalThatDoesNotReadPaysNothingAndIsKept) {
  OperatorGateway gateway;
  serve(gateway, {}, funds());
  // Cut off right after a member's name, so the text cannot parse as JSON.
  const std::string unreadable = R"([{"operation":"stake","state":)";
  ASSERT_TRUE(messenger_store::put_blob(db, kStakeJournalKey, base::as_bytes(unreadable)));
  auto refused = stake({gateway.base()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::Tx);
  EXPECT_TRUE(gateway.requests_to("/tx/sendpackage").empty());
  EXPECT_TRUE(gateway.requests_to("/tx/send").empty());
  EXPECT_EQ(base::as_text(*messenger_store::get_blob(db, kStakeJournalKey)), unreadable);
}

// The relay's newest entry decides. It is pending when its operation is the one asked about, its
// state is not refused and the gateway's listing shows a trace of it.
TEST(PendingSubmission, OnlyTheRelaysNewestSubmissionThatTheGatewayShows) {
  const std::string relay = std::string(64, 'a');
  const std::string coin = std::string(64, 'c') + ":0";
  // The two listings differ in whether the coin is present. The lookup learns that a coin is spent
  // from its absence, so coin_spent simply holds some other output.
  const std::vector<messenger_onchain_pay::Utxo> coin_unspent = {{.txid = std::string(64, 'c')}};
  const std::vector<messenger_onchain_pay::Utxo> coin_spent = {{.txid = std::string(64, 'd')}};
  auto entry = [&](std::string operation, std::string state, std::string relay_id) {
    return StakeSubmission{.operation = std::move(operation),
                           .txids = {std::string(64, 'e')},
                           .state = std::move(state),
                           .relay_id = std::move(relay_id),
                           .spent = {coin}};
  };
  // Two rows pin the matching of ids: an entry without a relay id still counts for this relay, and
  // letter case makes no difference. Two others pin the order: a later deregistration or a later
  // refused retry hides the older stake, even one that was accepted or unanswered.
  struct Case {
    const char* name;
    std::vector<StakeSubmission> journal;
    std::string operation;
    bool pending;
  } cases[] = {
      {"an empty journal", {}, "stake", false},
      {"submitting", {entry("stake", "submitting", relay)}, "stake", true},
      {"accepted", {entry("stake", "accepted", relay)}, "stake", true},
      {"refused", {entry("stake", "refused", relay)}, "stake", false},
      {"another relay's", {entry("stake", "unanswered", std::string(64, 'b'))}, "stake", false},
      {"a record without a relay id", {entry("stake", "unanswered", "")}, "stake", true},
      {"the relay id in capitals",
       {entry("stake", "unanswered", std::string(64, 'A'))},
       "stake",
       true},
      {"a deregistration came after",
       {entry("stake", "accepted", relay), entry("dereg", "accepted", relay)},
       "stake",
       false},
      {"a refused retry came after",
       {entry("stake", "unanswered", relay), entry("stake", "refused", relay)},
       "stake",
       false},
      {"a deregistration on its way", {entry("dereg", "unanswered", relay)}, "dereg", true},
  };
  for (const auto& c : cases) {
    // The expected value of each row applies to the listing where the coin is spent. The unspent
    // listing gives no pending submission for any row, whatever the state.
    EXPECT_EQ(pending_submission(c.journal, c.operation, relay, coin_spent).has_value(), c.pending)
        << c.name;
    // Its coin still unspent and no output of its own listed: the gateway never saw it.
    EXPECT_FALSE(pending_submission(c.journal, c.operation, relay, coin_unspent).has_value())
        << c.name;
  }
}

TEST_F(RelayStake, NothingIsSentThatCouldNotBeRecorded) {
  OperatorGateway gateway;
  serve(gateway, {}, funds());
  // The pattern covers kStakeJournalKey, so the write of the record fails before either submission
  // route is used.
  messenger_app::testing::refuse_kv_writes(db, "relay_stake_journal%");
  auto refused = stake({gateway.base()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::Tx);
  // Only the start is compared, up to the opening bracket, because the store's own error text
  // follows it.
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
  // The stop also ends the failover, so the spare gateway is not asked even though the first gave
  // no answer.
  EXPECT_EQ(spare.request_count(), 0u);
  // What was signed is on record, its fate unknown.
  const std::vector<StakeSubmission> journal = MUST(stake_journal(db));
  ASSERT_EQ(journal.size(), 1u);
  // The state is still the one written before the post. A connection lost without a stop gives
  // unanswered instead, so the two cases can be told apart in the journal.
  EXPECT_EQ(journal[0].state, kSubmitting);
}

TEST_F(RelayStake, ChecksBeforeAnythingIsBuilt) {
  OperatorGateway no_epoch;
  serve(no_epoch, {}, funds());
  // Replaces the parameters that serve() has just set, since a new answer for a path takes the
  // place of the old one.
  no_epoch.answer_json("/network/params", params_body(1050, std::nullopt, kStake));
  OperatorGateway near_boundary;
  serve(near_boundary, {}, funds());
  // Height 1000 is 8 blocks short of the boundary at 1008, which is 7 times 144, so the stake is
  // refused as too close.
  near_boundary.answer_json("/network/params", params_body(1000, 144, kStake));
  OperatorGateway active;
  // The status is written with a capital to show that case does not matter when the relay is found
  // active with this profile's payout address.
  serve(active, {{.payout_address = payout(), .status = "Active"}}, funds());
  OperatorGateway good;
  serve(good, {}, funds());
  good.answer_json("/tx/sendpackage", package_answer("success", {txid_of('e')}));

  // A gateway without the epoch length hands over to the next.
  auto sent = stake({no_epoch.base(), good.base()});
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
  EXPECT_EQ(sent->second, good.base());

  // Each row puts a usable gateway second or has none, so an error proves that the attempt stopped
  // instead of moving on. A blank first entry counts as no gateway; it is not skipped in favour of
  // the good one.
  struct Case {
    std::vector<std::string> gateways;
    RelayWizardError error;
  } cases[] = {
      {{near_boundary.base(), good.base()}, RelayWizardError::epoch_boundary_near(7, 10, 1008)},
      {{active.base(), good.base()}, RelayWizardError::already_staked()},
      {{"  ", good.base()}, RelayWizardError::no_gateway()},
      {{}, RelayWizardError::no_gateway()},
  };
  // Taken after the successful stake above, so an unchanged count later shows that none of the
  // refused attempts reached this gateway.
  const size_t asked = good.request_count();
  for (const Case& c : cases) {
    auto refused = stake(c.gateways);
    ASSERT_FALSE(refused.has_value()) << c.error.text;
    EXPECT_EQ(refused.error(), c.error);
  }
  EXPECT_EQ(good.request_count(), asked);
  // The epoch check comes right after the parameters, before the relay list is fetched.
  EXPECT_TRUE(near_boundary.requests_to("/network/relays").empty());

  // Nothing bound: refused before a gateway is asked.
  MUST(messenger_store::delete_blob(db, kRelayBindingKey));
  auto refused = stake({good.base()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), RelayWizardError::no_binding());
  EXPECT_EQ(good.request_count(), asked);
}

TEST_F(RelayStake, RestakeLeavesTheOldStakeOutput) {
  OperatorGateway gateway;
  const std::string old_stake = txid_of('7');
  // The status unlocking does not count as already staked, so a new stake is built. The old stake
  // output pays the same script as the ordinary coin and is the larger of the two; only the relay
  // list, with its txid and index 1, marks it as one to leave alone.
  serve(gateway,
        {{.payout_address = payout(),
          .status = "unlocking",
          .stake_txid = old_stake,
          .stake_vout = 1,
          .stake_sat = 5'000'000}},
        {{old_stake, 1, script(0, 0), 5'000'000}, {txid_of('2'), 0, script(0, 0), 2'000'000}});
  gateway.answer_json("/tx/sendpackage", package_answer("success", {txid_of('e')}));
  ASSERT_TRUE(stake({gateway.base()}).has_value());
  const std::vector<std::string> raws = posted_package(gateway);
  ASSERT_EQ(raws.size(), 2u);
  EXPECT_EQ(raws[0].find(internal_order(old_stake)), std::string::npos);
  EXPECT_NE(raws[0].find(internal_order(txid_of('2'))), std::string::npos);
}

TEST_F(RelayStake, DeregistrationOfTheActiveRelay) {
  OperatorGateway gateway;
  const std::string stake_txid = txid_of('7');
  // Both outputs pay the same script. The first is the relay's stake, so the fee has to come from
  // the second, worth 10'000 atoms.
  serve(gateway,
        {{.payout_address = payout(),
          .status = "active",
          .stake_txid = stake_txid,
          .stake_vout = 0,
          .stake_sat = kStake}},
        {{stake_txid, 0, script(0, 0), kStake}, {txid_of('3'), 2, script(0, 0), 10'000}});
  gateway.answer_json("/tx/send", R"({"network":"testnet","txid":")" + txid_of('d') + "\"}");
  auto sent = dereg({gateway.base()});
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
  EXPECT_EQ(sent->first, txid_of('d'));
  const std::vector<std::string> raws = broadcast_raws(gateway);
  ASSERT_EQ(raws.size(), 1u);
  EXPECT_TRUE(raws[0].starts_with("03000000"));
  // The same layout as the stake record, with kind 02 in place of 01.
  EXPECT_NE(raws[0].find("6a4c4e5452454c0102" + kRelayId), std::string::npos);
  EXPECT_EQ(raws[0].find(internal_order(stake_txid)), std::string::npos);
  EXPECT_TRUE(gateway.requests_to("/tx/sendpackage").empty());
  // A deregistration does not ask for the network parameters, so neither the epoch length nor the
  // minimum stake can hold it up.
  EXPECT_TRUE(gateway.requests_to("/network/params").empty());
  EXPECT_EQ(MUST(stake_journal(db)).back().operation, "dereg");

  // Too little to pay the fee: the words name what a deregistration needs.
  OperatorGateway poor;
  serve(poor, {{.payout_address = payout(), .status = "active"}},
        {{txid_of('3'), 2, script(0, 0), 100}});
  auto refused = dereg({poor.base()});
  ASSERT_FALSE(refused.has_value());
  // The shortfall is the need less what is offered: 228 - 100 = 128.
  EXPECT_EQ(refused.error().text,
            "transaction build/broadcast error: insufficient balance: need 228 atoms, have 100 "
            "(short 128)");

  // Listed but not active, or not listed: nothing to deregister.
  for (std::vector<ListedRelay> listed :
       {std::vector<ListedRelay>{{.payout_address = payout(), .status = "unlocking"}},
        std::vector<ListedRelay>{{.payout_address = "ttav1someoneelse"}}}) {
    // The first listing has the right payout address but the wrong status. The second is active by
    // default but belongs to another address. Both conditions must hold before there is anything
    // to deregister.
    OperatorGateway other;
    serve(other, listed, funds());
    refused = dereg({other.base()});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), RelayWizardError::nothing_to_dereg());
  }
}

TEST(RelayBuildWords, InsufficientFundsSaturates) {
  namespace relay_stake = messenger_onchain_pay::relay_stake;
  const relay_stake::RelayTxError short_of_funds =
      relay_stake::relay_tx_error::Pay{messenger_onchain_pay::pay_error::InsufficientFunds{}};
  // The amount in hand is the sum of the offered outputs, 40 + 60 = 100.
  const std::vector<messenger_onchain_pay::Utxo> offered{{.value = 40}, {.value = 60}};
  // The stake is 2^64 - 100, so a fee above 99 atoms would pass the 64-bit limit. The need is held
  // at 2^64 - 1 instead of wrapping to a small number, and the shortfall is that less 100.
  EXPECT_EQ(relay_build_words(short_of_funds, ~uint64_t{0} - 99, offered),
            "insufficient balance: need 18446744073709551615 atoms, have 100 (short "
            "18446744073709551515)");
  // This error has fixed words, so neither the amount nor the offered outputs appear in the text.
  EXPECT_EQ(relay_build_words(relay_stake::relay_tx_error::StakeBelowMinimum{}, 1, offered),
            "stake amount is below the network minimum stake");
}

}  // namespace
}  // namespace messenger_app::relay_wizard
