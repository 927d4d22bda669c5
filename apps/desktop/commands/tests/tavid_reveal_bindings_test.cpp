// The TavID reveal command called through the dispatcher with JSON, as the page calls it, over a
// real SQLCipher profile and loopback chain and payment gateways that speak the real protocol:
// the refusals before anything is signed, a reveal without a clear answer, the coins it leaves
// and the tickets it reads.
#include <gtest/gtest.h>

#include <string>

#include "app_lib/payment_password.h"
#include "messenger_app/face/testing/profile_store.h"
#include "tavid_claims_fixture.h"

namespace app_lib::commands {
namespace {

namespace gwt = messenger_gateway_client::testing;
using messenger_app::testing::JsonValue;
using namespace testing;

TEST_F(TavidClaims, RevealRefusesBeforeSigning) {
  fund();
  const std::string commitment = commit("abcdefg")["commitment_hex"].text();
  const std::string commit_txid = JsonValue::parse(*ticket(commitment))["commit_txid"].text();
  history({{commit_txid, 90}});
  std::string upper = commitment;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));

  // A ticket whose nonce lost a digit, one whose nonce is another than its commitment was made
  // with, and one that is not a ticket at all.
  auto broken = JsonValue::parse(*ticket(commitment));
  broken.set("nonce_hex", broken["nonce_hex"].text().substr(1));
  MUST(messenger_store::put_blob(store_of(db()),
                                 messenger_app::wallet::tavid_ticket_key("short-nonce"),
                                 base::as_bytes(broken.dump())));
  auto other_nonce = JsonValue::parse(*ticket(commitment));
  other_nonce.set("nonce_hex", std::string(64, '6'));
  MUST(messenger_store::put_blob(store_of(db()),
                                 messenger_app::wallet::tavid_ticket_key("other-nonce"),
                                 base::as_bytes(other_nonce.dump())));
  MUST(messenger_store::put_blob(store_of(db()), messenger_app::wallet::tavid_ticket_key("garbled"),
                                 base::as_bytes("{\"name\":1}")));

  const size_t before = broadcasts();
  walk({
      {"tavid_reveal_name", reveal_args(upper),
       tavid_refusal("нет сохранённого commit-тикета для этого имени — сначала выполните commit")},
      {"tavid_reveal_name", reveal_args("short-nonce"),
       tavid_refusal("повреждённый nonce в тикете")},
      {"tavid_reveal_name", reveal_args("garbled"), tavid_refusal("повреждённый commit-тикет")},
      {"tavid_reveal_name", reveal_args("other-nonce"),
       tavid_refusal("reveal не совпадает с commit-тикетом: commitment " +
                     commitment_of("abcdefg", std::string(64, '6')) + " вместо " + commitment +
                     " — ничего не отправлено")},
      {"tavid_reveal_name", reveal_args(commitment, 999),
       tavid_refusal(
           "цена имени выросла с момента подтверждения: узел называет 1000 атомов на высоте "
           "101, подтверждено 999 — подтвердите новую сумму; ничего не подписано")},
      {"tavid_reveal_name",
       R"({"commitmentHex":"x"})",
       {false,
        "invalid args `confirmedPriceAtoms` for command `tavid_reveal_name`: command "
        "tavid_reveal_name missing required key confirmedPriceAtoms"}},
  });
  // Refused rows of the history are counted when the commit is not among the accepted ones.
  history({}, R"({"txid":")" + std::string(64, '7') + R"(","height":-1,"scriptPubKeys":[")" +
                  receive_script + R"("]})");
  auto unmined = run("tavid_reveal_name", reveal_args(commitment));
  EXPECT_EQ(unmined.second,
            "commit ещё не подтверждён в цепи — дождитесь его майнинга (≥6 блоков до reveal); "
            "шлюз прислал строк, отвергнутых сверкой: 1 — Malformed×1");
  EXPECT_EQ(broadcasts(), before);
}

TEST_F(TavidClaims, ARevealWithoutAClearAnswerIsSentAgainNeverPaidTwice) {
  fund();
  JsonValue committed = commit("abcdefg");
  const std::string commitment = committed["commitment_hex"].text();
  history({{committed["txid"].text(), 90}});

  gateway->answer("/tx/send", {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 80\r\n\r\n{\"txid\":"});
  auto lost = run("tavid_reveal_name", reveal_args(commitment));
  EXPECT_FALSE(lost.first);
  auto kept = tickets_of("abcdefg");
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_TRUE(kept[0].reveal.has_value());
  const messenger_app::wallet::TavidRevealPayment reveal = *kept[0].reveal;
  // The connection cut in the middle of the answer: never worded as a refusal.
  EXPECT_TRUE(lost.second.starts_with("gateway: ")) << lost.second;
  EXPECT_TRUE(lost.second.ends_with(" — no clear answer from the gateway: reveal " + reveal.txid +
                                    " may have gone out; it is kept with its coins held back, "
                                    "and revealing this name again sends the same transaction"))
      << lost.second;
  EXPECT_EQ(reveal.state, "unanswered");
  EXPECT_EQ(reveal.raw_tx, sent_raws().back());
  EXPECT_EQ(reveal.price_atoms, 1000u);
  EXPECT_EQ(reveal.price_height, 101);
  EXPECT_EQ(reveal.spent, std::vector<std::string>{std::string(64, 'c') + ":0"});

  // Revealed again, beside a new and larger coin that a new reveal would spend: the same
  // transaction goes out, and nothing new is signed.
  gateway->answer_json("/transparent/utxos",
                       R"({"network":"testnet","utxos":[{"txid":")" + std::string(64, 'c') +
                           R"(","vout":0,"scriptPubKey":")" + receive_script +
                           R"(","valueSat":500000,"confirmations":9},{"txid":")" +
                           std::string(64, 'e') + R"(","vout":0,"scriptPubKey":")" +
                           receive_script + R"(","valueSat":900000,"confirmations":9}]})");
  gateway->answer_with("/tx/send", txid_of_sent);
  auto again = run("tavid_reveal_name", reveal_args(commitment));
  ASSERT_TRUE(again.first) << again.second;
  EXPECT_EQ(again.second, R"({"txid":")" + reveal.txid +
                              R"(","price_atoms":1000,"price_height":101,"name":"abcdefg"})");
  auto raws = sent_raws();
  ASSERT_EQ(raws.size(), 3u);
  EXPECT_EQ(raws[2], reveal.raw_tx);
  EXPECT_EQ(tickets_of("abcdefg")[0].reveal->state, "sent");
}

TEST_F(TavidClaims, ARevealLeavesTheCoinOfAnOpenPaymentAndSaysSo) {
  fund();
  JsonValue committed = commit("abcdefg");
  history({{committed["txid"].text(), 90}});
  // A wallet payment spending the account's only coin got no clear answer, at a gateway that
  // cannot be asked again now.
  namespace face = messenger_app::face;
  const std::string unanswered(64, 'd');
  MUST(messenger_app::face::testing::journal_payment(db(), {.txid = unanswered,
                                                            .raw_tx = "00",
                                                            .network = "Testnet",
                                                            .gateway = "http://127.0.0.1:1",
                                                            .spent = {std::string(64, 'c') + ":0"},
                                                            .signed_at = 1}));
  MUST(messenger_app::face::testing::settle_journalled_payment(
      db(), unanswered, messenger_app::wallet::kSendUnanswered, "", "Unavailable"));

  // The commit is found mined all the same; the reveal has nothing to pay with, and says why.
  auto refused = run("tavid_reveal_name", reveal_args(committed["commitment_hex"].text()));
  EXPECT_FALSE(refused.first);
  EXPECT_TRUE(refused.second.starts_with("build: ")) << refused.second;
  EXPECT_TRUE(refused.second.ends_with(
      "(1 coin(s) held back: an earlier payment without a clear answer spends them)"))
      << refused.second;
  EXPECT_EQ(broadcasts(), 1u);
  EXPECT_FALSE(tickets_of("abcdefg")[0].reveal.has_value());
}

TEST_F(TavidClaims, ATicketOfAnOlderBuildStillReads) {
  fund();
  // As older builds kept it: the five fields, no transaction, no state.
  const std::string commitment = commitment_of("abcdefg", std::string(64, '6'));
  const std::string commit_txid(64, '5');
  MUST(messenger_store::put_blob(
      store_of(db()), messenger_app::wallet::tavid_ticket_key(commitment),
      base::as_bytes(R"({"commitment_hex":")" + commitment +
                     R"(","name":"abcdefg","owner_index":0,"nonce_hex":")" + std::string(64, '6') +
                     R"(","commit_txid":")" + commit_txid + "\"}")));
  auto kept = tickets_of("abcdefg");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].commit_txid, commit_txid);
  EXPECT_TRUE(kept[0].raw_tx.empty());
  EXPECT_TRUE(kept[0].state.empty());

  // It is revealed as before.
  history({{commit_txid, 90}});
  auto revealed = run("tavid_reveal_name", reveal_args(commitment));
  ASSERT_TRUE(revealed.first) << revealed.second;
  EXPECT_EQ(broadcasts(), 1u);
  // It is never sent again and holds no coin: a new commit of the name is signed from the coin.
  JsonValue committed = commit("abcdefg");
  EXPECT_NE(committed["commitment_hex"], commitment);
  const auto raws = sent_raws();
  ASSERT_EQ(raws.size(), 2u);
  EXPECT_NE(raws[1].find(std::string(64, 'c')), std::string::npos);
  EXPECT_EQ(tickets_of("abcdefg").size(), 2u);
}

TEST_F(TavidClaims, RevealWaitsOutADemandEpochBoundary) {
  fund();
  const std::string commitment = commit("abcdefg")["commitment_hex"].text();
  const std::string commit_txid = JsonValue::parse(*ticket(commitment))["commit_txid"].text();
  history({{commit_txid, 1400}});
  const auto at = [](const char* price_height, const char* current) {
    return gwt::with([&](gwt::Ladder& l) {
             l.price_height = price_height;
             l.current_height = current;
           })
        .json();
  };
  gateway->answer_json("/tavid/ladder", at("1438", "1437"));

  auto clock = std::chrono::steady_clock::time_point{};
  int sleeps = 0;
  PriceWait wait{.now = [&] { return clock; },
                 .sleep =
                     [&](std::chrono::milliseconds step) {
                       clock += step;
                       ++sleeps;
                     }};
  auto deferred = reveal_tavid_name(*state, commitment, std::nullopt, 1000, wait);
  EXPECT_EQ(deferred.error(),
            "граница эпохи спроса: цена имени может измениться на высоте 1441, а шлюз всё ещё "
            "называет цену высоты 1438 — оплата отложена, повторите после блока 1440");
  EXPECT_EQ(sleeps, 36);

  // The next block's price is past the window: it is paid after one wait.
  sleeps = 0;
  wait.sleep = [&](std::chrono::milliseconds step) {
    clock += step;
    ++sleeps;
    gateway->answer_json("/tavid/ladder", at("1442", "1441"));
  };
  auto paid = reveal_tavid_name(*state, commitment, std::nullopt, 1000, wait);
  ASSERT_TRUE(paid.has_value()) << paid.error();
  EXPECT_EQ(paid->price_height, 1442);
  EXPECT_EQ(sleeps, 1);

  // With the price height 1437 the boundary is 4 blocks away: no wait.
  sleeps = 0;
  gateway->answer_json("/tavid/ladder", at("1437", "1436"));
  EXPECT_TRUE(reveal_tavid_name(*state, commitment, std::nullopt, 1000, wait).has_value());
  EXPECT_EQ(sleeps, 0);
}

}  // namespace
}  // namespace app_lib::commands
