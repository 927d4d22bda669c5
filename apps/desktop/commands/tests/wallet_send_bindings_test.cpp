// The wallet's payment command called through the dispatcher with JSON, as the page calls it, over
// a real SQLCipher profile and loopback gateways that speak the chain and payment gateways' real
// protocol: the password, the journal kept around each broadcast, a refused payment and one
// without a clear answer (the coins that open payments hold back are tested beside it).
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <functional>
#include <mutex>

#include "app_lib/registration/open_payments.h"
#include "wallet_fixture.h"

namespace app_lib::commands {
namespace {

namespace registration = messenger_app::registration;
namespace face = messenger_app::face;
using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::SeenRequest;
using namespace testing;
using Answer = std::pair<bool, std::string>;
using messenger_app::testing::JsonValue;
using messenger_onchain_pay::PayNetwork;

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
  std::optional<std::vector<messenger_app::wallet::SendRecord>>
      at_broadcast;  // guarded by seen_mutex
  gateway.observe([&](const SeenRequest& request) {
    if (request.path != "/tx/send") return;
    auto backend = state->lock();
    std::lock_guard lock(seen_mutex);
    at_broadcast = MUST(messenger_app::face::testing::journalled_payments(*backend->db));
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
        EXPECT_EQ(earlier.outcome, messenger_app::wallet::kReleasedOutcome);
      }
    }
    previous = record.txid;
  }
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

TEST_F(WalletSendBindings, ARecipientThatIsNoAddressOfTheNetworkIsRefusedBeforeAGatewayIsAsked) {
  open_profile();
  serve_coins();
  std::array<uint8_t, 20> hash;
  hash.fill(0x5a);
  std::string changed = recipient;
  changed[20] = changed[20] == 'q' ? 'p' : 'q';
  const std::string refused[] = {
      "hello",
      changed,
      recipient.substr(0, recipient.size() - 1),
      "T" + recipient.substr(1),
      MUST(messenger_onchain_pay::address_from_key_hash(hash, PayNetwork::Regtest)),
      MUST(messenger_onchain_pay::address_from_key_hash(hash, PayNetwork::Mainnet)),
      "BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4",
      // The test network's prefix on a 32-byte script hash, on a version 1 program, and on a
      // version 0 key hash checksummed with bech32m (made apart from this program).
      "ttav1qgpq5ys6yg4rywjzfff95cn2wfag9z5jn2324v46ct9d9khzate0sy4zxuu",
      "ttav1pgpq5ys6yg4rywjzfff95cn2wfag9z5jn2324v46ct9d9khzate0swzz0yq",
      "ttav1qzqg3yyc5z5tpwxqergd3c8g7ruszzg3rfpa9zu",
  };
  const auto words = [](const std::string& to) {
    return "адрес получателя «" + to +
           "» — не адрес P2WPKH сети кошелька (адреса ttav1q…): ничего не отправлено";
  };
  for (const auto& to : refused) {
    const std::string args = R"({"recipient":)" + JsonValue(to).dump() +
                             R"(,"amountSat":100000,"feeSat":1000,"password":null})";
    EXPECT_EQ(run("wallet_send", args), wallet_refusal(words(to))) << to;
  }
  // The core's wallet error, whoever calls it.
  OpenPaymentProfile profile(*state, state->lock()->profile_dir);
  auto paid = wallet().pay(profile, {.recipient = "hello", .amount_sat = 100'000, .fee_sat = 1'000},
                           "testnet", {});
  ASSERT_FALSE(paid.has_value());
  EXPECT_EQ(paid.error(),
            (face::Error{.kind = face::WalletError::BadRecipient, .detail = words("hello")}));
  EXPECT_TRUE(gateway.requests().empty());
  EXPECT_TRUE(journal().empty());
  // An address of the network in capitals is the same address.
  std::string capitals = recipient;
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  gateway.answer_json("/tx/send", R"({"txid":")" + std::string(64, 'e') + "\"}");
  const std::string args =
      R"({"recipient":")" + capitals + R"(","amountSat":100000,"feeSat":1000,"password":null})";
  EXPECT_TRUE(run("wallet_send", args).first);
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
