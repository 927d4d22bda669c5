// The wallet commands called through the dispatcher with JSON, as the page calls them, over a
// real SQLCipher profile and loopback gateways that speak the chain and payment gateways' real
// protocol; the background reads go to a recording worker.
#include <gtest/gtest.h>

#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/stored_keys.h"
#include "qr/testing/decode.h"
#include "wallet_fixture.h"

namespace app_lib::commands {
namespace {

using messenger_onchain_pay::PayNetwork;
using namespace testing;
using Answer = std::pair<bool, std::string>;
using messenger_app::testing::JsonValue;

// A loopback port where no gateway of these tests listens, so a request to it gets no answer and
// the walk has to move on.
const std::string kClosedPort = "http://127.0.0.1:1";

// The flag decides whether the two fees count. When inactive they are ignored for the fallback
// prices; when active, 3000000000 is over the ceiling and is shown as 2000000000, while 5 is shown
// unchanged.
std::string params_body(bool active) {
  return std::string(R"({"activation_height":0,"tip_height":10,"active":)") +
         (active ? "true" : "false") + R"(,"min_fee_find_sat":3000000000,"min_fee_ghost_sat":5)" +
         "}";
}

TEST_F(WalletBindings, PaymentAddressIsTheReceiveAddressWithItsQrCode) {
  walk({{"payment_address", "{}", kLocked}});
  open_profile();
  auto [ok, text] = run("payment_address", "{}");
  ASSERT_TRUE(ok) << text;
  auto view = JsonValue::parse(text);
  // The whole key list is compared, so a field added to or dropped from the answer fails here.
  EXPECT_EQ(view.keys(), (std::vector<std::string>{"address", "qr_svg", "network"}));
  EXPECT_EQ(view["address"], receive_address());
  // The network as the profile's meta file names it.
  EXPECT_EQ(view["network"], "Testnet");
  const std::string svg = view["qr_svg"].text();
  EXPECT_TRUE(svg.starts_with("<?xml") || svg.starts_with("<svg")) << svg.substr(0, 40);
  EXPECT_NE(svg.find("#0b1426"), std::string::npos);
  // Read back by tools independent of the drawing.
  EXPECT_EQ(qr::testing::decoded_svg(svg), receive_address());
}

TEST_F(WalletBindings, PaymentLinksReadForTheProfilesNetwork) {
  std::array<uint8_t, 20> hash;
  // Both addresses come from the same key hash, so the network is the only difference between the
  // link that is accepted and the one that is refused.
  hash.fill(9);
  const std::string testnet =
      MUST(messenger_onchain_pay::address_from_key_hash(hash, PayNetwork::Testnet));
  const std::string regtest =
      MUST(messenger_onchain_pay::address_from_key_hash(hash, PayNetwork::Regtest));
  auto args = [](const std::string& text) { return JsonValue::object({{"text", text}}).dump(); };
  // One link with every field, set inside a sentence: the words before it and the full stop after
  // it must not become part of it. The amount 1.5 is 150000000 atoms, %20 becomes a space, and the
  // memo decodes to the single byte ff, which is not valid UTF-8, so it is given as hex with a
  // null text.
  const std::string full =
      "pay me: tavrin:" + testnet + "?amount=1.5&label=Ana&message=for%20tea&memo=_w.";
  const std::string expected_full = R"({"address":")" + testnet +
                                    R"(","amount_atoms":150000000,"amount_tav":"1.5",)"
                                    R"("memo_text":null,"memo_hex":"ff","label":"Ana",)"
                                    R"("message":"for tea"})";
  // The answer for a link with an address alone: the optional fields are present as null rather
  // than left out, so the page can rely on the same keys.
  const std::string bare = R"({"address":")" + testnet +
                           R"(","amount_atoms":null,"amount_tav":null,"memo_text":null,)"
                           R"("memo_hex":null,"label":null,"message":null})";

  // Read while no profile is unlocked too: the state root's network is the test network.
  EXPECT_EQ(run("parse_payment_link", args(full)), Answer(true, expected_full));
  open_profile();
  // The accepted cases cover a link in brackets and a memo that is readable text, aGk, given both
  // as "hi" and as 6869. The refused ones cover a text without a link, a comma in the amount, a
  // required parameter the app does not know, and an address of another network.
  struct Case {
    std::string text;
    Answer answer;
  } cases[] = {
      {full, {true, expected_full}},
      {"(tavrin:" + testnet + ")", {true, bare}},
      {"tavrin:" + testnet + "?memo=aGk",
       {true, R"({"address":")" + testnet +
                  R"(","amount_atoms":null,"amount_tav":null,)"
                  R"("memo_text":"hi","memo_hex":"6869",)"
                  R"("label":null,"message":null})"}},
      {"no link here", wallet_refusal("в этом сообщении нет платёжной ссылки")},
      {"tavrin:" + testnet + "?amount=1,5", wallet_refusal("«1,5» — не сумма")},
      {"tavrin:" + testnet + "?req-expires=1",
       wallet_refusal("ссылка требует «expires», а это приложение такого не умеет")},
      {"tavrin:" + regtest,
       wallet_refusal(
           "по адресу из ссылки платить нельзя: this address is for regtest, and this app is "
           "on testnet")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run("parse_payment_link", args(c.text)), c.answer) << c.text;

  // The network label selects the link check in any letter case; an unknown one is the test
  // network.
  set_meta_network("REGTEST");
  EXPECT_TRUE(run("parse_payment_link", args("tavrin:" + regtest)).first);
  set_meta_network("devnet");
  EXPECT_TRUE(run("parse_payment_link", args("tavrin:" + regtest)).first);
  set_meta_network(std::nullopt);
  EXPECT_TRUE(run("parse_payment_link", args("tavrin:" + testnet)).first);

  // An absent argument is refused by name before any text is parsed, and the message says which
  // command and which key.
  EXPECT_EQ(run("parse_payment_link", "{}").second,
            "invalid args `text` for command `parse_payment_link`: command parse_payment_link "
            "missing required key text");
}

TEST_F(WalletBindings, OverviewReadsBalanceAndPricesAndNotesTheGateway) {
  walk({{"wallet_overview", "{}", kLocked}});
  open_profile();
  const std::string ours = receive_address();
  const std::string tail = R"(","network":"Testnet",)";
  // The end of each full answer below. The private balance is null with a reason beside it, so the
  // page can tell an unknown balance from a zero one.
  const std::string shielded =
      R"("private_balance_sat":null,"private_balance_reason":"shielded-scan-unavailable",)"
      R"("key_base":"payment-seed"})";

  // Without a gateway the overview still answers.
  walk({{"wallet_overview",
         "{}",
         {true, R"({"balance_sat":null,"balance_error":")" + std::string(kNoGateway) +
                    R"(","receive_address":")" + ours + tail + R"("reg_price_live":null,)" +
                    shielded}}});

  // The primary is down; the backup answers the balance (two outputs of the account, one on a
  // change address) and inactive parameters: the fallback prices, though a gateway answered.
  WalletGateway backup;
  // The balance is the sum over both address chains, 5000 + 700 = 5700; counting receive addresses
  // alone would give 5000.
  backup.answer_json("/transparent/utxos", utxos_body({{script(0, 0), 5000}, {script(1, 3), 700}}));
  backup.answer_json("/network/params", params_body(false));
  // The dead gateway is first, so the values below can only have come through the failover.
  save_gateways(kClosedPort, backup.base());
  walk({{"wallet_overview",
         "{}",
         {true, R"({"balance_sat":5700,"balance_error":"","receive_address":")" + ours + tail +
                    R"("reg_price_live":{"findability_sat":200000000,"ghost_sat":400000000,)"
                    R"("source":"fallback"},)" +
                    shielded}}});
  // The gateway that answered is stored as the active one, not the primary that was tried before
  // it.
  EXPECT_EQ(messenger_store::get_text(store_of(db()), messenger_app::testing::kGatewayActiveKey),
            backup.base());

  // Live prices above the ceiling show as the ceiling; a balance the gateway refuses is the
  // answer's error, not the command's.
  backup.answer_json("/network/params", params_body(true));
  // The prices and the balance are separate requests, so refusing one must leave the other intact
  // in the same answer.
  backup.answer("/transparent/utxos", {.status = 400, .body = "no"});
  auto [ok, text] = run("wallet_overview", "{}");
  ASSERT_TRUE(ok) << text;
  auto overview = JsonValue::parse(text);
  EXPECT_TRUE(overview["balance_sat"].is_null());
  EXPECT_FALSE(overview["balance_error"].text().empty());
  // The ceiling applies to each price by itself: the first is cut from 3000000000 to 2000000000,
  // the second stays 5. The source is now "live", since the parameters are active.
  EXPECT_EQ(
      overview["reg_price_live"],
      JsonValue::object({{"findability_sat", 2000000000}, {"ghost_sat", 5}, {"source", "live"}}));

  {
    // Refused at once while a relay or proxy change is applied.
    auto change = state->lock()->network_activity->admit_change({}).apply_now;
    ASSERT_TRUE(change);
    EXPECT_EQ(
        run("wallet_overview", "{}"),
        wallet_refusal("применяется смена сетевых настроек (реле или прокси); повторите через "
                       "несколько секунд"));
  }
}

TEST_F(WalletBindings, IncomeReadsPayoutsAndEpochsWithTheLimitHeld) {
  walk({{"wallet_income", "{}", kLocked}});
  open_profile();
  walk({{"wallet_income", "{}", wallet_refusal(kNoGateway)}});
  WalletGateway gateway;
  save_gateways(gateway.base());
  const std::string ours = receive_address();
  // The total of 900 is deliberately not the sum of the one payout of 300: the total must be
  // passed on as the gateway gives it, not added up from the page of payouts.
  const std::string payouts = R"({"address":")" + ours +
                              R"(","total_paid_sat":900,"payouts":[{"height":5,"amount_sat":300,)"
                              R"("epoch_index":2}]})";
  // An epoch as the gateway lists it, with one relay paying this profile's address. The command
  // has to find its own share, `mine`, by that address and report it next to the epoch's total of
  // 1000.
  auto epoch = [&](int index, int mine) {
    return R"({"epoch_index":)" + std::to_string(index) +
           R"(,"start_height":0,"end_height":1,"total_paid_sat":1000,"relay_count":3,)"
           R"("per_relay":[{"payout_address":")" +
           ours + R"(","amount_sat":)" + std::to_string(mine) + "}]}";
  };
  // Shares of 100 and 300 make the expected estimate: the median of two values is their mean, 200.
  const std::string epochs = "[" + epoch(3, 100) + "," + epoch(2, 300) + "]";
  // No limit and null both mean 50. Otherwise the payouts limit is held between 1 and 200 and the
  // epochs limit between 4 and 200, so 0 asks for 1 and 4, and 3 asks for 3 and 4. The floor of 4
  // keeps enough epochs for the estimate even when the page wants fewer rows.
  struct Case {
    const char* args;
    int payouts_limit;
    int epochs_limit;
  } cases[] = {{"{}", 50, 50},
               {R"({"limit":null})", 50, 50},
               {R"({"limit":0})", 1, 4},
               {R"({"limit":3})", 3, 4},
               {R"({"limit":1000})", 200, 200}};
  for (const auto& c : cases) {
    // The limits are part of the paths, so the counts below show which limits were really asked
    // for; the answer's text is the same in every case.
    const std::string payouts_path = "/network/relay-payouts?address=" + ours +
                                     "&limit=" + std::to_string(c.payouts_limit) + "&offset=0";
    const std::string epochs_path = "/network/relay-epochs?limit=" + std::to_string(c.epochs_limit);
    gateway.answer_json(payouts_path, payouts);
    gateway.answer_json(epochs_path, epochs);
    // Several cases share a path, such as the first two, so the count is taken before each run and
    // compared by its growth of one.
    const size_t payouts_before = gateway.asked(payouts_path);
    const size_t epochs_before = gateway.asked(epochs_path);
    auto [ok, text] = run("wallet_income", c.args);
    ASSERT_TRUE(ok) << c.args << ": " << text;
    EXPECT_EQ(text,
              R"({"address":")" + ours +
                  R"(","total_paid_sat":900,"recent_payouts":[{"height":5,"amount_sat":300,)"
                  R"("epoch_index":2}],"epochs_summary":[{"epoch_index":3,"my_sat":100,)"
                  R"("total_sat":1000,"relay_count":3},{"epoch_index":2,"my_sat":300,)"
                  R"("total_sat":1000,"relay_count":3}],"estimate":200,)"
                  R"("estimate_method":"median of my share over the last ≤4 completed epochs"})")
        << c.args;
    EXPECT_EQ(gateway.asked(payouts_path), payouts_before + 1) << c.args;
    EXPECT_EQ(gateway.asked(epochs_path), epochs_before + 1) << c.args;
  }
  EXPECT_EQ(messenger_store::get_text(store_of(db()), messenger_app::testing::kGatewayActiveKey),
            gateway.base());
}

// Two kinds of failure are told apart: one that another gateway might not have, which moves the
// walk on, and one that it would repeat, which ends the walk.
TEST_F(WalletBindings, IncomeFailsOverAndSaysWhoFailedLast) {
  open_profile();
  const std::string second = "http://127.0.0.1:2";
  save_gateways(kClosedPort, second);
  auto [ok, text] = run("wallet_income", "{}");
  EXPECT_FALSE(ok);
  // Only the beginning is compared, because what follows the address is the connection's own error
  // text. The message counts both gateways and names the second, the last one tried.
  EXPECT_TRUE(
      text.starts_with("шлюзы недоступны: ни один из 2 не ответил по существу (нет ответа "
                       "или отказ сервера) — последний " +
                       second + ": "))
      << text;

  // A refusal that another gateway would not change ends the walk at the first gateway.
  WalletGateway refusing, answering;
  // The path carries the default limit of 50, as the command is run without one.
  refusing.answer("/network/relay-payouts?address=" + receive_address() + "&limit=50&offset=0",
                  {.status = 400});
  save_gateways(refusing.base(), answering.base());
  auto [refused_ok, refused_text] = run("wallet_income", "{}");
  EXPECT_FALSE(refused_ok);
  EXPECT_TRUE(refused_text.starts_with(refusing.base() + ": ")) << refused_text;
  // The second gateway is up and could be asked; that it saw no request is what proves the walk
  // ended at the first.
  EXPECT_TRUE(answering.requests().empty());
}

TEST_F(WalletBindings, BalanceAndHistoryRequestsPostTheirJobs) {
  walk({{"request_payment_balance", "{}", kLocked}, {"request_payment_history", "{}", kLocked}});
  open_profile();
  walk({{"request_payment_balance", "{}", wallet_refusal(kNoGateway)},
        {"request_payment_history", "{}", wallet_refusal(kNoGateway)}});
  // Only the primary gateway is asked.
  save_gateways("", "http://backup.example");
  walk({{"request_payment_balance", "{}", wallet_refusal(kNoGateway)}});
  // Checked after all the refusals, so none of them may have posted a job before answering.
  EXPECT_TRUE(services.workers.jobs.empty());

  // Nothing has to listen on this port: the worker records the jobs instead of running them, and
  // the commands answer null as soon as the job is posted.
  save_gateways("http://127.0.0.1:9");
  walk({{"request_payment_balance", "{}", kNull}, {"request_payment_history", "{}", kNull}});
  // A profile whose meta file names no network reads on the development network.
  set_meta_network(std::nullopt);
  walk({{"request_payment_balance", "{}", kNull}});
  // In the order posted. The network label is handed on as the meta file spells it, "Testnet",
  // while the default for a profile that names none is the lower-case "regtest".
  const std::vector<app_lib::testing::RecordedJob> expected = {
      {"payment-balance", "", "http://127.0.0.1:9", {"Testnet"}},
      {"payment-history", "", "http://127.0.0.1:9", {"Testnet"}},
      {"payment-balance", "", "http://127.0.0.1:9", {"regtest"}},
  };
  // The sizes must match before the loop, which indexes both lists by the expected length.
  ASSERT_EQ(services.workers.jobs.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(services.workers.jobs[i].job, expected[i].job);
    EXPECT_EQ(services.workers.jobs[i].relay, expected[i].relay);
    EXPECT_EQ(services.workers.jobs[i].fields, expected[i].fields);
  }
}

}  // namespace
}  // namespace app_lib::commands
