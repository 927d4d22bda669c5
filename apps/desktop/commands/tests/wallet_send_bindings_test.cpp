// The wallet's payment command called through the dispatcher with JSON, as the page calls it, over
// a real SQLCipher profile and loopback gateways that speak the chain and payment gateways' real
// protocol: the password, the journal kept around each broadcast, the coins held back while a
// payment of any kind is open and the settlement a wallet read makes of them.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "messenger_app/registration/rotation_journal.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_app/relay_wizard/stake_journal.h"
#include "messenger_app/wallet/send_recheck.h"
#include "messenger_app/wallet/tavid_ticket.h"
#include "messenger_store/kv.h"
#include "wallet_fixture.h"

namespace app_lib::commands {
namespace {

namespace registration = messenger_app::registration;
namespace wallet = messenger_app::wallet;
using messenger_onchain_pay::PayNetwork;
using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::SeenRequest;
using namespace testing;
using Answer = std::pair<bool, std::string>;
using messenger_app::testing::JsonValue;

// The answer of the payment gateway's history route: these transactions in the mempool, each
// paying to `script`.
std::string mempool_body(const std::vector<std::string>& txids, const std::string& script) {
  JsonValue rows = JsonValue::array();
  for (const auto& txid : txids)
    rows.push_back(JsonValue::object(
        {{"txid", txid}, {"height", 0}, {"scriptPubKeys", JsonValue::array({script})}}));
  return JsonValue::object({{"network", "testnet"}, {"transactions", rows}}).dump();
}

// The journal record of the transaction a gateway was sent last; stops the test without one.
wallet::SendRecord record_of_last_broadcast(const std::vector<wallet::SendRecord>& journal,
                                            const WalletGateway& gateway) {
  auto sent = gateway.requests_to("/tx/send");
  if (sent.empty()) ADD_FAILURE() << "nothing was broadcast";
  const JsonValue body = sent.empty() ? JsonValue::object() : JsonValue::parse(sent.back().body);
  const std::string raw = body.contains("raw_tx") ? body["raw_tx"].text() : "";
  for (const auto& record : journal)
    if (record.raw_tx == raw) return record;
  ADD_FAILURE() << "the broadcast transaction is not in the journal";
  return {};
}

class WalletSendBindings : public WalletBindings {
 protected:
  // A gateway holding two coins of the account, whose "/tx/send" notes what the profile's
  // journal held at the moment the transaction arrived.
  void serve_coins() {
    gateway.answer_json("/transparent/utxos",
                        utxos_body({{script(0, 0), 500'000}, {script(0, 1), 20'000}}));
    save_gateways(gateway.base());
  }
  std::string send_args(uint64_t amount, uint64_t fee, std::string password_json) {
    return R"({"recipient":")" + recipient + R"(","amountSat":)" + std::to_string(amount) +
           R"(,"feeSat":)" + std::to_string(fee) + R"(,"password":)" + password_json + "}";
  }

  WalletGateway gateway;
  std::string recipient = [] {
    std::array<uint8_t, 20> hash;
    hash.fill(0x5a);
    return MUST(messenger_onchain_pay::address_from_key_hash(hash, PayNetwork::Testnet));
  }();
};

TEST_F(WalletSendBindings, PasswordCheckedFirst) {
  open_profile("pw");
  // No gateway yet: the password is refused before anything else is looked at.
  struct Case {
    const char* password;
    Answer answer;
  } cases[] = {
      {"null", wallet_refusal("нужен пароль для подтверждения оплаты")},
      {R"("")", wallet_refusal("нужен пароль для подтверждения оплаты")},
      {R"("pw ")", wallet_refusal("неверный пароль")},
      {R"("PW")", wallet_refusal("неверный пароль")},
      {R"("pw")", wallet_refusal(kNoGateway)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run("wallet_send", send_args(1000, 200, c.password)), c.answer) << c.password;
  EXPECT_EQ(run("wallet_send", R"({"recipient":"x","amountSat":1000,"feeSat":200})"),
            wallet_refusal("нужен пароль для подтверждения оплаты"));

  // Only the primary gateway is used: a backup alone is no gateway.
  save_gateways("", gateway.base());
  EXPECT_EQ(run("wallet_send", send_args(1000, 200, R"("pw")")), wallet_refusal(kNoGateway));
  serve_coins();
  EXPECT_EQ(run("wallet_send", send_args(1000, 200, R"("wrong")")),
            wallet_refusal("неверный пароль"));
  EXPECT_TRUE(gateway.requests().empty());

  for (const char* args : {R"({"recipient":"x","amountSat":"1000","feeSat":1})",
                           R"({"recipient":"x","amountSat":1,"feeSat":1,"password":7})",
                           R"({"amountSat":1,"feeSat":1})"}) {
    auto [ok, text] = run("wallet_send", args);
    EXPECT_FALSE(ok) << args;
    EXPECT_TRUE(text.starts_with("invalid args `")) << text;
  }
  EXPECT_TRUE(gateway.requests().empty());
  EXPECT_TRUE(journal().empty());
}

TEST_F(WalletSendBindings, APaymentIsJournalledBeforeItsBroadcastAndSettledAfter) {
  open_profile();
  serve_coins();
  const std::string reported(64, 'e');
  gateway.answer_json("/tx/send", R"({"network":"testnet","txid":")" + reported + "\"}");
  // The journal as the transaction reaches the gateway, read on the gateway's thread: the
  // command holds no lock across its broadcast.
  std::mutex seen_mutex;
  std::optional<std::vector<wallet::SendRecord>> at_broadcast;  // guarded by seen_mutex
  gateway.observe([&](const SeenRequest& request) {
    if (request.path != "/tx/send") return;
    auto backend = state->lock();
    std::lock_guard lock(seen_mutex);
    at_broadcast = MUST(wallet::journalled_sends(*backend->db));
  });

  EXPECT_EQ(run("wallet_send", send_args(100'000, 1'000, "null")),
            Answer(true, R"({"txid":")" + reported + R"(","amount_sat":100000,"fee_sat":1000})"));

  auto sent = gateway.requests_to("/tx/send");
  ASSERT_EQ(sent.size(), 1u);
  const std::string raw = JsonValue::parse(sent[0].body)["raw_tx"].text();
  {
    std::lock_guard lock(seen_mutex);
    ASSERT_TRUE(at_broadcast.has_value());
    ASSERT_EQ(at_broadcast->size(), 1u);
    const auto& written = at_broadcast->front();
    EXPECT_EQ(written.state, "signed");
    EXPECT_EQ(written.raw_tx, raw);
    EXPECT_EQ(written.recipient, recipient);
    EXPECT_EQ(written.amount_sat, 100'000u);
    EXPECT_EQ(written.fee_sat, 1'000u);
    EXPECT_EQ(written.gateway, gateway.base());
    // The larger coin pays.
    EXPECT_EQ(written.spent, std::vector<std::string>{std::string(64, 'a') + ":0"});
  }
  auto settled = journal();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].state, "sent");
  EXPECT_EQ(settled[0].gateway_txid, reported);
  EXPECT_EQ(settled[0].raw_tx, raw);
  EXPECT_EQ(settled[0].txid.size(), 64u);
}

TEST_F(WalletSendBindings, ARefusedPaymentIsNotReportedAndItsCoinsPayTheNextTry) {
  open_profile();
  serve_coins();
  gateway.answer("/tx/send", {.status = 400, .body = "bad-txns"});
  EXPECT_EQ(run("wallet_send", send_args(100'000, 1'000, "null")),
            wallet_refusal(R"(Rejected("bad-txns"))"));
  auto refused = record_of_last_broadcast(journal(), gateway);
  EXPECT_EQ(refused.state, "refused");
  EXPECT_EQ(refused.outcome, R"(Rejected("bad-txns"))");
  EXPECT_EQ(refused.gateway_txid, "");

  // The gateway's refusal spent nothing: the same coins pay the same payment once it accepts.
  const std::string reported(64, 'd');
  gateway.answer_json("/tx/send", R"({"txid":")" + reported + "\"}");
  EXPECT_EQ(run("wallet_send", send_args(100'000, 1'000, "null")),
            Answer(true, R"({"txid":")" + reported + R"(","amount_sat":100000,"fee_sat":1000})"));
  auto paid = record_of_last_broadcast(journal(), gateway);
  EXPECT_EQ(paid.state, "sent");
  EXPECT_EQ(paid.gateway_txid, reported);
  EXPECT_EQ(paid.spent, refused.spent);
}

TEST_F(WalletSendBindings, APaymentWithoutAClearAnswerIsNeverCalledRefused) {
  open_profile();
  serve_coins();
  // The gateway's history names none of these payments and still lists their coin unspent:
  // each is released by the next send's recheck, whose transaction spends the same coin.
  gateway.answer_json("/transparent/history", R"({"network":"testnet","transactions":[]})");
  struct Case {
    FakeAnswer answer;
    std::string error;
  } cases[] = {
      {{.status = 502, .body = "upstream"}, R"(Rejected("upstream"))"},
      {{.status = 500, .body = "bad-txns-inputs-missingorspent"},
       R"(Rejected("bad-txns-inputs-missingorspent"))"},
      // The connection cut in the middle of the answer.
      {{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 80\r\n\r\n{\"txid\":"}, "Unavailable"},
      {{.status = 200, .body = "not json"}, "Malformed"},
      {{.status = 200, .body = R"({"network":"mainnet","txid":"x"})"}, "ChainMismatch"},
      {{.status = 200, .body = R"({"network":"testnet"})"}, "Malformed"},
  };
  std::optional<std::string> previous;
  uint64_t amount = 100'000;
  for (const auto& c : cases) {
    gateway.answer("/tx/send", c.answer);
    auto [ok, text] = run("wallet_send", send_args(++amount, 1'000, "null"));
    EXPECT_FALSE(ok) << c.error;
    auto record = record_of_last_broadcast(journal(), gateway);
    EXPECT_EQ(text, c.error + " — no clear answer from the gateway: payment " + record.txid +
                        " may have gone out; it is kept, its coins are not spent again, and the "
                        "wallet checks it again when it is next opened");
    EXPECT_EQ(record.state, "unanswered") << c.error;
    EXPECT_EQ(record.outcome, c.error);
    EXPECT_EQ(record.spent, std::vector<std::string>{std::string(64, 'a') + ":0"}) << c.error;
    if (previous) {
      for (const auto& earlier : journal()) {
        if (earlier.txid != *previous) continue;
        EXPECT_EQ(earlier.state, "released") << c.error;
        EXPECT_EQ(earlier.outcome, wallet::kReleasedOutcome);
      }
    }
    previous = record.txid;
  }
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
  namespace relay_wizard = messenger_app::relay_wizard;
  auto ticket = [&](std::string state, std::string raw_tx) {
    MUST(wallet::put_tavid_ticket(db(), {.commitment_hex = std::string(64, '4'),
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
    MUST(wallet::put_tavid_ticket(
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
               .reveal = wallet::TavidRevealPayment{.txid = std::string(64, '3'),
                                                    .raw_tx = "00",
                                                    .spent = {coin},
                                                    .network = "testnet",
                                                    .gateway = gateway.base(),
                                                    .signed_at = 1,
                                                    .price_atoms = 1000,
                                                    .state = std::move(state)}}));
  };
  auto stake = [&](std::string_view state) {
    MUST(relay_wizard::record_submission(db(), {.operation = "stake",
                                                .route = "single",
                                                .gateway = gateway.base(),
                                                .txids = {std::string(64, '7')},
                                                .raw_hexes = {"00"},
                                                .spent = {coin}}));
    relay_wizard::settle_submission(db(), {std::string(64, '7')}, state, "");
  };
  // A rotation record's journal, as the rotation writes it before its broadcast and after.
  auto rotation = [&](std::string_view key, std::string_view state_member) {
    MUST(messenger_store::put_blob(
        db(), key,
        base::as_bytes(R"({"txid":")" + std::string(64, '2') + R"(","inputs":[[")" +
                       std::string(64, 'A') + R"(",0]])" + std::string(state_member) + "}")));
  };
  auto registration_payment = [&](std::string_view state) {
    MUST(wallet::record_signed_send(db(),
                                    {.txid = std::string(64, '1'),
                                     .raw_tx = "00",
                                     .network = "testnet",
                                     .gateway = gateway.base(),
                                     .spent = {coin},
                                     .signed_at = 1,
                                     .state = std::string(state)},
                                    wallet::kRegistrationPaymentPrefix));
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
      {"a relay stake without a clear answer", [&] { stake(relay_wizard::kUnanswered); }, true},
      {"a relay stake still being submitted", [&] { stake(relay_wizard::kSubmitting); }, true},
      {"a relay stake released", [&] { stake(relay_wizard::kReleased); }, false},
      {"a relay stake refused", [&] { stake(relay_wizard::kRefused); }, false},
      // Older builds kept no state in a rotation's journal: it may still be on its way.
      {"a rotation's registration of an older build",
       [&] { rotation(registration::kRotationRegTxKey, ""); }, true},
      {"a rotation's tombstone without a clear answer",
       [&] { rotation(registration::kRotationTombTxKey, R"(,"state":"unanswered")"); }, true},
      {"a rotation's registration refused",
       [&] { rotation(registration::kRotationRegTxKey, R"(,"state":"refused")"); }, false},
      {"a rotation's tombstone that was sent",
       [&] { rotation(registration::kRotationTombTxKey, R"(,"state":"sent")"); }, false},
      {"a registration payment without a clear answer",
       [&] { registration_payment(wallet::kSendUnanswered); }, true},
      {"a registration payment that was sent", [&] { registration_payment(wallet::kSendSent); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MUST(messenger_store::delete_blobs_with_prefix(db(), wallet::kTavidTicketPrefix));
    MUST(messenger_store::put_blob(db(), relay_wizard::kStakeJournalKey, base::as_bytes("[]")));
    registration::clear_rotation_notes(db());
    MUST(messenger_store::delete_blobs_with_prefix(db(), wallet::kRegistrationPaymentPrefix));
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
  namespace relay_wizard = messenger_app::relay_wizard;
  auto submit = [&](std::vector<std::string> txids, std::string coin, std::string_view state) {
    MUST(relay_wizard::record_submission(db(), {.operation = "stake",
                                                .route = txids.size() > 1 ? "package" : "single",
                                                .gateway = gateway.base(),
                                                .txids = txids,
                                                .raw_hexes = {"00"},
                                                .spent = {std::move(coin)}}));
    relay_wizard::settle_submission(db(), txids, state, "");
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
      {"named by the history",
       {txid('1')},
       coin_a,
       relay_wizard::kUnanswered,
       relay_wizard::kAccepted},
      {"a package whose child the history names",
       {txid('5'), txid('6')},
       coin_a,
       relay_wizard::kUnanswered,
       relay_wizard::kAccepted},
      {"unknown, its coin unspent",
       {txid('2')},
       coin_b,
       relay_wizard::kUnanswered,
       relay_wizard::kReleased},
      {"unknown, its coin gone",
       {txid('3')},
       std::string(64, 'c') + ":0",
       relay_wizard::kUnanswered,
       relay_wizard::kUnanswered},
      // Its own send may still be waiting for the gateway's answer.
      {"being submitted a moment ago",
       {txid('4')},
       coin_b,
       relay_wizard::kSubmitting,
       relay_wizard::kSubmitting},
  };
  for (const auto& c : cases) submit(c.txids, c.coin, c.state);
  // A registration's payment without a clear answer, spending the same coin as the first.
  MUST(wallet::record_signed_send(db(),
                                  {.txid = txid('e'),
                                   .raw_tx = "00",
                                   .network = "testnet",
                                   .gateway = gateway.base(),
                                   .spent = {coin_a},
                                   .signed_at = 1,
                                   .state = std::string(wallet::kSendUnanswered)},
                                  wallet::kRegistrationPaymentPrefix));
  // An identity rotation's registration and tombstone, both without a clear answer.
  auto rotation = [&](std::string_view key, char id, const std::string& coin) {
    MUST(messenger_store::put_blob(
        db(), key,
        base::as_bytes(R"({"txid":")" + txid(id) + R"(","inputs":[[")" + coin.substr(0, 64) +
                       R"(",0]],"state":"unanswered","gateway":")" + gateway.base() +
                       R"(","network":"testnet","signed_at":1})")));
  };
  rotation(registration::kRotationRegTxKey, 'f', coin_a);
  rotation(registration::kRotationTombTxKey, '8', coin_b);
  gateway.answer_json("/transparent/history",
                      mempool_body({txid('1'), txid('6'), txid('e'), txid('f')}, script(0, 0)));
  ASSERT_TRUE(run("wallet_overview", "{}").first);
  const auto entries = MUST(relay_wizard::stake_journal(db()));
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(entries[i].state, cases[i].settled);
  }
  EXPECT_EQ(MUST(wallet::journalled_sends(db(), wallet::kRegistrationPaymentPrefix))[0].state,
            wallet::kSendSent);
  EXPECT_EQ(registration::rotation_broadcast(db(), false)->state, wallet::kSendSent);
  EXPECT_EQ(registration::rotation_broadcast(db(), true)->state, wallet::kSendReleased);
  // The coin of the payments that went out is free to pay with; the other one is still held by
  // the stake being submitted.
  gateway.answer_json("/tx/send", R"({"txid":")" + std::string(64, 'd') + "\"}");
  auto [ok, text] = run("wallet_send", send_args(100'000, 1'000, "null"));
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(record_of_last_broadcast(journal(), gateway).spent, std::vector<std::string>{coin_a});
}

TEST_F(WalletSendBindings, NothingIsBroadcastWhenThePaymentCannotBeBuilt) {
  open_profile();
  const std::string no_funds = "no funds in the messenger payment account — send coins to ";
  gateway.answer_json("/transparent/utxos", utxos_body({}));
  save_gateways(gateway.base());
  auto [ok, text] = run("wallet_send", send_args(100'000, 1'000, "null"));
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, no_funds + receive_address() + " first");

  serve_coins();
  const std::string refused_args[] = {
      send_args(293, 100, "null"),        // below the dust limit
      send_args(600'000, 1'000, "null"),  // more than the account holds
      R"({"recipient":"ttav1notanaddress","amountSat":1000,"feeSat":100})",
  };
  for (const auto& args : refused_args) {
    auto [refused_ok, refused_text] = run("wallet_send", args);
    EXPECT_FALSE(refused_ok) << args;
    EXPECT_FALSE(refused_text.empty()) << args;
  }
  EXPECT_EQ(gateway.asked("/tx/send"), 0u);
  EXPECT_TRUE(journal().empty());
}

TEST_F(WalletSendBindings, AProfileLockedWhileTheCoinsAreReadPaysNothing) {
  open_profile();
  serve_coins();
  gateway.answer_json("/tx/send", R"({"txid":")" + std::string(64, 'e') + "\"}");
  // The lock comes while the command waits for the gateway, holding no lock itself.
  gateway.observe([&](const SeenRequest& request) {
    if (request.path == "/transparent/utxos") lock_backend(*state->lock());
  });
  EXPECT_EQ(run("wallet_send", send_args(100'000, 1'000, "null")), kLocked);
  EXPECT_EQ(gateway.asked("/transparent/utxos"), 1u);
  EXPECT_EQ(gateway.asked("/tx/send"), 0u);
}

}  // namespace
}  // namespace app_lib::commands
