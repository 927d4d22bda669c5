// The coins that open payments hold back from a wallet payment, called through the dispatcher
// with JSON as the page calls it over a real SQLCipher profile and loopback gateways: an
// unanswered payment, registrations, rotations, stakes and TavID claims still open, and the
// settlement a wallet read makes of those the gateway shows.
#include <gtest/gtest.h>

#include <functional>

#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_store/kv.h"
#include "wallet_fixture.h"

namespace app_lib::commands {
namespace {

namespace face = messenger_app::face;
using namespace testing;
using Answer = std::pair<bool, std::string>;
using messenger_app::testing::JsonValue;

// Where the profile keeps the journal of its relay's stakes.
constexpr std::string_view kStakeJournalKey = "relay_stake_journal_v1";

// The answer of the payment gateway's history route: these transactions in the mempool, each
// paying to `script`.
std::string mempool_body(const std::vector<std::string>& txids, const std::string& script) {
  JsonValue rows = JsonValue::array();
  for (const auto& txid : txids)
    rows.push_back(JsonValue::object(
        {{"txid", txid}, {"height", 0}, {"scriptPubKeys", JsonValue::array({script})}}));
  return JsonValue::object({{"network", "testnet"}, {"transactions", rows}}).dump();
}

TEST_F(WalletSendBindings, AnUnansweredPaymentHoldsItsCoinsUntilTheGatewayShowsIt) {
  open_profile();
  serve_coins();
  gateway.answer("/tx/send", {.status = 503, .body = "busy"});
  ASSERT_FALSE(run("wallet_send", send_args(100'000, 1'000, "null")).first);
  const auto first = record_of_last_broadcast(journal(), gateway);
  ASSERT_EQ(first.state, "unanswered");
  ASSERT_EQ(first.spent, std::vector<std::string>{std::string(64, 'a') + ":0"});

  // The gateway cannot say yet what became of it: the same payment is not paid from the other
  // coins, and the refusal says why.
  gateway.answer("/transparent/history", {.status = 500, .body = "indexer down"});
  const std::string retry = send_args(100'000, 1'000, "null");
  auto [ok, text] = run("wallet_send", retry);
  EXPECT_FALSE(ok);
  EXPECT_NE(text.find("(1 coin(s) held back: an earlier payment without a clear answer spends "
                      "them)"),
            std::string::npos)
      << text;
  EXPECT_EQ(gateway.asked("/tx/send"), 1u);
  // A payment the other coin covers is paid from it alone.
  gateway.answer_json("/tx/send", R"({"txid":")" + std::string(64, 'd') + "\"}");
  ASSERT_TRUE(run("wallet_send", send_args(10'000, 1'000, "null")).first);
  EXPECT_EQ(record_of_last_broadcast(journal(), gateway).spent,
            std::vector<std::string>{std::string(64, 'b') + ":0"});

  // A wallet read finds the first payment waiting in the gateway's mempool: it went out.
  gateway.answer_json("/transparent/history", mempool_body({first.txid}, script(0, 0)));
  ASSERT_TRUE(run("wallet_overview", "{}").first);
  for (const auto& record : journal()) {
    if (record.txid != first.txid) continue;
    EXPECT_EQ(record.state, "sent");
    EXPECT_EQ(record.gateway_txid, first.txid);
    EXPECT_EQ(record.outcome, R"(Rejected("busy"))");
  }
  // Settled, it holds nothing back and is not asked about again.
  const size_t history_reads = gateway.asked("/transparent/history");
  gateway.answer_json("/tx/send", R"({"txid":")" + std::string(64, 'f') + "\"}");
  EXPECT_TRUE(run("wallet_send", retry).first);
  EXPECT_EQ(gateway.asked("/transparent/history"), history_reads);
}

TEST_F(WalletSendBindings, APaymentLeavesTheCoinsOfOpenPaymentsOfEveryKind) {
  open_profile();
  serve_coins();
  // The gateway cannot say what became of the open payments.
  gateway.answer("/transparent/history", {.status = 500, .body = "indexer down"});
  gateway.answer_json("/tx/send", R"({"txid":")" + std::string(64, 'd') + "\"}");
  const std::string coin = std::string(64, 'a') + ":0";
  auto ticket = [&](std::string state, std::string raw_tx) {
    MUST(messenger_app::face::testing::keep_tavid_ticket(db(),
                                                         {.commitment_hex = std::string(64, '4'),
                                                          .name = "abcdefg",
                                                          .nonce_hex = std::string(64, '6'),
                                                          .commit_txid = std::string(64, '5'),
                                                          .raw_tx = std::move(raw_tx),
                                                          .spent = {coin},
                                                          .network = "testnet",
                                                          .gateway = gateway.base(),
                                                          .signed_at = 1,
                                                          .state = std::move(state)}));
  };
  // A commit long sent, and its reveal spending the coin.
  auto revealed = [&](std::string state) {
    MUST(messenger_app::face::testing::keep_tavid_ticket(
        db(), {.commitment_hex = std::string(64, '4'),
               .name = "abcdefg",
               .nonce_hex = std::string(64, '6'),
               .commit_txid = std::string(64, '5'),
               .raw_tx = "00",
               .spent = {std::string(64, '8') + ":0"},
               .network = "testnet",
               .gateway = gateway.base(),
               .signed_at = 1,
               .state = "sent",
               .reveal = messenger_app::wallet::TavidRevealPayment{.txid = std::string(64, '3'),
                                                                   .raw_tx = "00",
                                                                   .spent = {coin},
                                                                   .network = "testnet",
                                                                   .gateway = gateway.base(),
                                                                   .signed_at = 1,
                                                                   .price_atoms = 1000,
                                                                   .state = std::move(state)}}));
  };
  auto stake = [&](std::string_view state) {
    MUST(relays().record_stake_submission(db(), {.operation = "stake",
                                                 .route = "single",
                                                 .gateway = gateway.base(),
                                                 .txids = {std::string(64, '7')},
                                                 .raw_hexes = {"00"},
                                                 .spent = {coin}}));
    relays().settle_stake_submission(db(), {std::string(64, '7')}, state, "");
  };
  // A rotation record's journal, as the rotation writes it before its broadcast and after.
  auto rotation = [&](std::string_view key, std::string_view state_member) {
    MUST(messenger_store::put_blob(
        store_of(db()), key,
        base::as_bytes(R"({"txid":")" + std::string(64, '2') + R"(","inputs":[[")" +
                       std::string(64, 'A') + R"(",0]])" + std::string(state_member) + "}")));
  };
  auto registration_payment = [&](std::string_view state) {
    MUST(messenger_app::face::testing::journal_payment(
        db(),
        {.txid = std::string(64, '1'),
         .raw_tx = "00",
         .network = "testnet",
         .gateway = gateway.base(),
         .spent = {coin},
         .signed_at = 1,
         .state = std::string(state)},
        messenger_app::wallet::kRegistrationPaymentPrefix));
  };
  struct Case {
    const char* what;
    std::function<void()> leave;
    bool held;
  } cases[] = {
      {"a TavID commit without a clear answer", [&] { ticket("unanswered", "00"); }, true},
      {"a TavID commit still being sent", [&] { ticket("signed", "00"); }, true},
      {"a TavID commit that was sent", [&] { ticket("sent", "00"); }, false},
      // Older builds kept no transaction in the ticket, and no state.
      {"a TavID ticket of an older build", [&] { ticket("", ""); }, false},
      {"a TavID reveal without a clear answer", [&] { revealed("unanswered"); }, true},
      {"a TavID reveal refused", [&] { revealed("refused"); }, false},
      {"a relay stake without a clear answer", [&] { stake(face::kUnanswered); }, true},
      {"a relay stake still being submitted", [&] { stake(face::kSubmitting); }, true},
      {"a relay stake released", [&] { stake(face::kReleased); }, false},
      {"a relay stake refused", [&] { stake(face::kRefused); }, false},
      // Older builds kept no state in a rotation's journal: it may still be on its way.
      {"a rotation's registration of an older build",
       [&] { rotation(messenger_app::testing::kRotationRegTxKey, ""); }, true},
      {"a rotation's tombstone without a clear answer",
       [&] { rotation(messenger_app::testing::kRotationTombTxKey, R"(,"state":"unanswered")"); },
       true},
      {"a rotation's registration refused",
       [&] { rotation(messenger_app::testing::kRotationRegTxKey, R"(,"state":"refused")"); },
       false},
      {"a rotation's tombstone that was sent",
       [&] { rotation(messenger_app::testing::kRotationTombTxKey, R"(,"state":"sent")"); }, false},
      {"a registration payment without a clear answer",
       [&] { registration_payment(messenger_app::wallet::kSendUnanswered); }, true},
      {"a registration payment that was sent",
       [&] { registration_payment(messenger_app::wallet::kSendSent); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MUST(messenger_store::delete_blobs_with_prefix(store_of(db()),
                                                   messenger_app::wallet::kTavidTicketPrefix));
    MUST(messenger_store::put_blob(store_of(db()), kStakeJournalKey, base::as_bytes("[]")));
    face::core_session().rotation().clear_rotation_notes(db());
    MUST(messenger_store::delete_blobs_with_prefix(
        store_of(db()), messenger_app::wallet::kRegistrationPaymentPrefix));
    c.leave();
    const size_t sent = gateway.asked("/tx/send");
    auto [ok, text] = run("wallet_send", send_args(100'000, 1'000, "null"));
    if (!c.held) {
      EXPECT_TRUE(ok) << text;
      EXPECT_EQ(record_of_last_broadcast(journal(), gateway).spent, std::vector<std::string>{coin});
      continue;
    }
    // Only the other, smaller coin is left to pay with: nothing is signed or sent.
    EXPECT_FALSE(ok);
    EXPECT_NE(text.find("(1 coin(s) held back: an earlier payment without a clear answer spends "
                        "them)"),
              std::string::npos)
        << text;
    EXPECT_EQ(gateway.asked("/tx/send"), sent);
    ASSERT_TRUE(run("wallet_send", send_args(10'000, 1'000, "null")).first);
    EXPECT_EQ(record_of_last_broadcast(journal(), gateway).spent,
              std::vector<std::string>{std::string(64, 'b') + ":0"});
  }
}

TEST_F(WalletSendBindings, AWalletReadSettlesRegistrationsRotationsAndStakesTheGatewayShows) {
  open_profile();
  serve_coins();
  auto submit = [&](std::vector<std::string> txids, std::string coin, std::string_view state) {
    MUST(relays().record_stake_submission(db(), {.operation = "stake",
                                                 .route = txids.size() > 1 ? "package" : "single",
                                                 .gateway = gateway.base(),
                                                 .txids = txids,
                                                 .raw_hexes = {"00"},
                                                 .spent = {std::move(coin)}}));
    relays().settle_stake_submission(db(), txids, state, "");
  };
  const std::string coin_a = std::string(64, 'a') + ":0";
  const std::string coin_b = std::string(64, 'b') + ":0";
  auto txid = [](char c) { return std::string(64, c); };
  struct Case {
    const char* what;
    std::vector<std::string> txids;
    std::string coin;
    std::string_view state, settled;
  } cases[] = {
      {"named by the history", {txid('1')}, coin_a, face::kUnanswered, face::kAccepted},
      {"a package whose child the history names",
       {txid('5'), txid('6')},
       coin_a,
       face::kUnanswered,
       face::kAccepted},
      {"unknown, its coin unspent", {txid('2')}, coin_b, face::kUnanswered, face::kReleased},
      {"unknown, its coin gone",
       {txid('3')},
       std::string(64, 'c') + ":0",
       face::kUnanswered,
       face::kUnanswered},
      // Its own send may still be waiting for the gateway's answer.
      {"being submitted a moment ago", {txid('4')}, coin_b, face::kSubmitting, face::kSubmitting},
  };
  for (const auto& c : cases) submit(c.txids, c.coin, c.state);
  // A registration's payment without a clear answer, spending the same coin as the first.
  MUST(messenger_app::face::testing::journal_payment(
      db(),
      {.txid = txid('e'),
       .raw_tx = "00",
       .network = "testnet",
       .gateway = gateway.base(),
       .spent = {coin_a},
       .signed_at = 1,
       .state = std::string(messenger_app::wallet::kSendUnanswered)},
      messenger_app::wallet::kRegistrationPaymentPrefix));
  // An identity rotation's registration and tombstone, both without a clear answer.
  auto rotation = [&](std::string_view key, char id, const std::string& coin) {
    MUST(messenger_store::put_blob(
        store_of(db()), key,
        base::as_bytes(R"({"txid":")" + txid(id) + R"(","inputs":[[")" + coin.substr(0, 64) +
                       R"(",0]],"state":"unanswered","gateway":")" + gateway.base() +
                       R"(","network":"testnet","signed_at":1})")));
  };
  rotation(messenger_app::testing::kRotationRegTxKey, 'f', coin_a);
  rotation(messenger_app::testing::kRotationTombTxKey, '8', coin_b);
  gateway.answer_json("/transparent/history",
                      mempool_body({txid('1'), txid('6'), txid('e'), txid('f')}, script(0, 0)));
  ASSERT_TRUE(run("wallet_overview", "{}").first);
  const auto entries = MUST(relays().stake_journal(db()));
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(entries[i].state, cases[i].settled);
  }
  EXPECT_EQ(MUST(messenger_app::face::testing::journalled_payments(
                db(), messenger_app::wallet::kRegistrationPaymentPrefix))[0]
                .state,
            messenger_app::wallet::kSendSent);
  EXPECT_EQ(face::core_session().rotation().rotation_broadcast(db(), false)->state,
            messenger_app::wallet::kSendSent);
  EXPECT_EQ(face::core_session().rotation().rotation_broadcast(db(), true)->state,
            messenger_app::wallet::kSendReleased);
  // The coin of the payments that went out is free to pay with; the other one is still held by
  // the stake being submitted.
  gateway.answer_json("/tx/send", R"({"txid":")" + std::string(64, 'd') + "\"}");
  auto [ok, text] = run("wallet_send", send_args(100'000, 1'000, "null"));
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(record_of_last_broadcast(journal(), gateway).spent, std::vector<std::string>{coin_a});
}

}  // namespace
}  // namespace app_lib::commands
