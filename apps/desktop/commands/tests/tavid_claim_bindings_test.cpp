// The TavID quote and commit commands called through the dispatcher with JSON, as the page calls
// them, over a real SQLCipher profile and loopback chain and payment gateways that speak the real
// protocol (the reveal's own cases are in tavid_reveal_bindings_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "app_lib/payment_password.h"
#include "app_lib/registration/tavid_lookup_commands.h"
#include "base/testing/text_patterns.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/testing/profile_store.h"
#include "tavid_claims_fixture.h"

namespace app_lib::commands {
namespace {

namespace gwt = messenger_gateway_client::testing;
using messenger_app::testing::JsonValue;
using namespace testing;

constexpr std::string_view kSevenQuote =
    R"({"name":"abcdefg","length":7,"tier":5,"price_atoms":1000,"tier_price_atoms":1000,)"
    R"("era_base_atoms":1000,"demand_bp":10000,"miner_share_atoms":900,)"
    R"("relay_pool_share_atoms":100,"price_height":101,"tip_height":100,"term_blocks":52560,)"
    R"("commit_reveal_active":true,"min_commit_delay":6})";

TEST_F(TavidClaims, QuoteThroughTheCheckedLadder) {
  // The name rules come first, before any profile or gateway.
  walk({{"tavid_quote_name", R"({"name":"a"})",
         tavid_refusal("name length 1 is reserved (§22.5) and cannot be registered")},
        {"tavid_quote_name", R"({"name":"Abcdefg"})",
         tavid_refusal("name has invalid characters (allowed: a-z 0-9 - _)")},
        {"tavid_quote_name", R"({"name":"tavrin1"})",
         tavid_refusal(
             "имя зарезервировано за проектом: «tavrin1» регистрирует только ключ проекта")},
        {"tavid_quote_name", R"({"name":"abcdefg"})", tavid_refusal(kNoGatewayForPrice)}});

  // Only a backup gateway: the quote goes through it and remembers it.
  open_profile("", gateway->base());
  walk({{"tavid_quote_name", R"({"name":"abcdefg"})", {true, std::string(kSevenQuote)}}});
  EXPECT_EQ(registration().active_gateway_status(db()).second, gateway->base());

  gateway->answer_json("/tavid/ladder", gwt::with([](gwt::Ladder& l) {
                                          l.tiers[0].short_name_locked = "true";
                                        }).json());
  walk({{"tavid_quote_name", R"({"name":"ab"})",
         tavid_refusal("короткие имена (2–4 знака) в цепи пока закрыты: имя из 2 знаков сейчас "
                       "не зарегистрировать")}});
  gateway->answer_json("/tavid/ladder",
                       gwt::with([](gwt::Ladder& l) { l.era_base = "\"0\""; }).json());
  auto bad = run("tavid_quote_name", R"({"name":"abcdefg"})");
  EXPECT_FALSE(bad.first);
  EXPECT_TRUE(bad.second.starts_with(gateway->base() + ": шлюз прислал лестницу цен имени"))
      << bad.second;
}

TEST_F(TavidClaims, CommitKeepsItsTicketAndTheRevealFindsItAfterARestart) {
  fund();
  JsonValue committed = commit("abcdefg");
  const std::string commitment = committed["commitment_hex"].text();
  ASSERT_TRUE(base::testing::matches(commitment, "[0-9a-f]{64}"));
  EXPECT_EQ(committed["name"], "abcdefg");
  EXPECT_EQ(committed["owner_index"], 0);
  EXPECT_EQ(committed["min_commit_delay"], 6);
  EXPECT_EQ(broadcasts(), 1u);

  auto kept = ticket(commitment);
  ASSERT_TRUE(kept.has_value());
  const std::string layout(
      R"re(\{"commitment_hex":"([0-9a-f]{64})","name":"abcdefg","owner_index":0,)re"
      R"re("nonce_hex":"[0-9a-f]{64}","commit_txid":"([0-9a-f]{64})",)re"
      R"re("raw_tx":"([0-9a-f]+)","spent":\["c{64}:0"\],"network":"Testnet","gateway":"[^"]+",)re"
      R"re("signed_at":[1-9][0-9]*,"state":"sent","outcome":""\})re");
  const auto parts = base::testing::match_groups(*kept, layout);
  ASSERT_EQ(parts.size(), 4u) << *kept;
  EXPECT_EQ(parts[1], commitment);
  EXPECT_EQ(parts[2], committed["txid"].text());
  EXPECT_EQ(parts[3], sent_raws().back());

  // A second commit of the same name: another nonce, another commitment, another ticket.
  JsonValue again = commit("abcdefg");
  EXPECT_NE(again["commitment_hex"], committed["commitment_hex"]);
  EXPECT_TRUE(ticket(again["commitment_hex"].text()).has_value());
  EXPECT_TRUE(ticket(commitment).has_value());

  // The program stops and starts again: the ticket is read back from the profile file.
  lock_backend(*state->lock());
  walk({{"tavid_reveal_name", reveal_args(commitment), tavid_refusal(kPaymentProfileLocked)}});
  auto reopened = MUST(
      messenger_app::face::core_session().profiles().unlock_full(keystore, root(), std::nullopt));
  state->lock()->db.emplace(std::move(reopened.db));

  const std::string commit_txid = committed["txid"].text();
  history({{commit_txid, 0}});
  walk({{"tavid_reveal_name", reveal_args(commitment),
         tavid_refusal("commit ещё не подтверждён в цепи — дождитесь его майнинга (≥6 блоков до "
                       "reveal)")}});
  history({{commit_txid, 95}});  // the ladder's chain stands at 100
  walk({{"tavid_reveal_name", reveal_args(commitment),
         tavid_refusal("build: commit immature: 5 blocks old, need 6")}});
  EXPECT_EQ(broadcasts(), 2u);

  history({{std::string(64, '9'), 50}, {commit_txid, 94}});
  auto revealed = run("tavid_reveal_name", reveal_args(commitment));
  ASSERT_TRUE(revealed.first) << revealed.second;
  EXPECT_TRUE(base::testing::matches(revealed.second,
                                     R"(\{"txid":"[0-9a-f]{64}","price_atoms":1000,)"
                                     R"("price_height":101,"name":"abcdefg"\})"))
      << revealed.second;
  EXPECT_EQ(broadcasts(), 3u);
  // The ticket stays: a second reveal starts again from it.
  EXPECT_TRUE(ticket(commitment).has_value());
  EXPECT_TRUE(run("tavid_reveal_name", reveal_args(commitment)).first);
}

TEST_F(TavidClaims, CommitRefusals) {
  walk({{"tavid_commit_name", R"({"name":"abcdefg"})", tavid_refusal(kPaymentPasswordNeeded)}});
  fund();
  walk({{"tavid_commit_name", R"({"name":"a"})",
         tavid_refusal("name length 1 is reserved (§22.5) and cannot be registered")}});
  gateway->answer_json("/transparent/utxos", R"({"network":"testnet","utxos":[]})");
  auto empty = run("tavid_commit_name", R"({"name":"abcdefg"})");
  EXPECT_TRUE(empty.second.starts_with("no funds in the messenger payment account"))
      << empty.second;

  // A backup gateway does not stand in for a missing primary when money is spent.
  MUST(registration().save_gateway(db(), {.url = "", .backup_url = gateway->base()}));
  walk({{"tavid_commit_name", R"({"name":"abcdefg"})",
         tavid_refusal(messenger_app::face::kNoGatewayConfigured)},
        {"tavid_commit_name", R"({"name":"a"})",
         tavid_refusal(messenger_app::face::kNoGatewayConfigured)}});
  EXPECT_EQ(broadcasts(), 0u);
  EXPECT_TRUE(MUST(messenger_store::keys_with_prefix(store_of(db()),
                                                     messenger_app::wallet::kTavidTicketPrefix))
                  .empty());
}

TEST_F(TavidClaims, ARefusedBroadcastLeavesTheTicketInPlace) {
  fund();
  gateway->answer("/tx/send", {.status = 400, .body = "bad-txns-inputs-missingorspent"});
  auto refused_send = run("tavid_commit_name", R"({"name":"abcdefg"})");
  EXPECT_FALSE(refused_send.first);
  EXPECT_TRUE(refused_send.second.starts_with("gateway: ")) << refused_send.second;
  EXPECT_NE(refused_send.second.find("bad-txns-inputs-missingorspent"), std::string::npos);
  // The ticket was written before anything was sent: a commit that did reach the chain can
  // still be revealed.
  auto tickets = MUST(
      messenger_store::keys_with_prefix(store_of(db()), messenger_app::wallet::kTavidTicketPrefix));
  EXPECT_EQ(tickets.size(), 1u);
}

TEST_F(TavidClaims, ACommitWithoutAClearAnswerIsSentAgainNeverSignedAnew) {
  fund();
  const gwt::FakeAnswer upstream{.status = 502, .body = "upstream"};
  const gwt::FakeAnswer known{.status = 400, .body = "txn-already-known"};
  // Each case: a commit of its own name whose broadcast has no clear answer, then the same
  // name committed again while the gateway answers so.
  struct Case {
    const char* name;
    std::optional<gwt::FakeAnswer> resend;  // none: the node takes it
    bool history_names_it;
    bool answered;
    std::string_view state;  // of the first ticket afterwards
  } cases[] = {
      // Still no clear answer: the same transaction went out again, and the error says so.
      {"abcdefg", upstream, false, false, "unanswered"},
      {"abcdefh", std::nullopt, false, true, "sent"},
      // A refusal from a node that has the commit already: the history names it.
      {"abcdefi", known, true, true, "sent"},
      // A refusal the history cannot gainsay: the first commit is dead, a new one is signed.
      {"abcdefj", known, false, true, "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway->answer("/tx/send", upstream);
    history({});
    auto first = run("tavid_commit_name", R"({"name":")" + std::string(c.name) + "\"}");
    EXPECT_FALSE(first.first);
    auto kept = tickets_of(c.name);
    ASSERT_EQ(kept.size(), 1u);
    const messenger_app::wallet::TavidTicketRecord unanswered = kept[0];
    EXPECT_EQ(first.second,
              "gateway: broadcast rejected: upstream — no clear answer from the gateway: "
              "commit " +
                  unanswered.commit_txid +
                  " may have gone out; it is kept with its coins held back, and "
                  "committing this name again sends the same transaction");
    EXPECT_EQ(unanswered.state, "unanswered");
    EXPECT_EQ(unanswered.raw_tx, sent_raws().back());
    EXPECT_EQ(unanswered.spent, std::vector<std::string>{std::string(64, 'c') + ":0"});
    EXPECT_EQ(unanswered.outcome, R"(Rejected("upstream"))");

    const size_t sent_before = broadcasts();
    if (c.resend)
      gateway->answer("/tx/send", *c.resend);
    else
      gateway->answer_with("/tx/send", txid_of_sent);
    if (c.history_names_it) history({{unanswered.commit_txid, 0}});
    if (c.state == "refused") {
      // The new commit is taken; only the dead one is refused.
      gateway->answer_with("/tx/send", [&](const gwt::SeenRequest& request) {
        return request.body.find(unanswered.raw_tx) != std::string::npos ? known
                                                                         : txid_of_sent(request);
      });
    }
    auto again = run("tavid_commit_name", R"({"name":")" + std::string(c.name) + "\"}");
    EXPECT_EQ(again.first, c.answered) << again.second;
    const auto raws = sent_raws();
    ASSERT_GT(raws.size(), sent_before);
    EXPECT_EQ(raws[sent_before], unanswered.raw_tx);

    kept = tickets_of(c.name);
    auto same = std::find_if(kept.begin(), kept.end(), [&](const auto& t) {
      return t.commitment_hex == unanswered.commitment_hex;
    });
    ASSERT_NE(same, kept.end());
    EXPECT_EQ(same->state, c.state);
    if (c.state == "refused") {
      // One new commit, with a new nonce, sent once.
      ASSERT_EQ(kept.size(), 2u);
      EXPECT_EQ(raws.size(), sent_before + 2);
      const auto fresh = kept[0].commitment_hex == unanswered.commitment_hex ? kept[1] : kept[0];
      EXPECT_EQ(fresh.state, "sent");
      EXPECT_NE(fresh.nonce_hex, unanswered.nonce_hex);
      EXPECT_EQ(JsonValue::parse(again.second)["commitment_hex"], fresh.commitment_hex);
      continue;
    }
    // Nothing new was signed: one ticket, one more broadcast of the same transaction.
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_EQ(raws.size(), sent_before + 1);
    if (c.answered) {
      auto answer = JsonValue::parse(again.second);
      EXPECT_EQ(answer["commitment_hex"], unanswered.commitment_hex);
      EXPECT_EQ(answer["txid"], unanswered.commit_txid);
    }
  }
}

TEST_F(TavidClaims, ACommitLeavesTheCoinOfAWalletPaymentWithoutAClearAnswer) {
  fund();
  const std::string held = std::string(64, 'c');
  const std::string free = std::string(64, 'e');
  auto serve = [&](const std::vector<std::string>& coins) {
    std::string rows;
    for (const auto& coin : coins)
      rows += std::string(rows.empty() ? "" : ",") + R"({"txid":")" + coin +
              R"(","vout":0,"scriptPubKey":")" + receive_script +
              R"(","valueSat":500000,"confirmations":9})";
    gateway->answer_json("/transparent/utxos", R"({"network":"testnet","utxos":[)" + rows + "]}");
  };
  // A wallet payment spending the first coin got no clear answer, and the gateway cannot say yet
  // what became of it.
  namespace face = messenger_app::face;
  const std::string unanswered = std::string(64, 'd');
  MUST(messenger_app::face::testing::journal_payment(db(), {.txid = unanswered,
                                                            .raw_tx = "00",
                                                            .network = "testnet",
                                                            .gateway = gateway->base(),
                                                            .spent = {held + ":0"},
                                                            .signed_at = 1}));
  MUST(messenger_app::face::testing::settle_journalled_payment(
      db(), unanswered, messenger_app::wallet::kSendUnanswered, "", "Unavailable"));
  gateway->answer("/transparent/history", {.status = 500, .body = "indexer down"});

  serve({held, free});
  commit("abcdefg");
  ASSERT_EQ(broadcasts(), 1u);
  std::optional<segwit_tx::Transaction> sent;
  for (const auto& request : gateway->requests())
    if (request.path == "/tx/send")
      sent = MUST(segwit_tx::parse_transaction(
          MUST(base::from_hex(JsonValue::parse(request.body)["raw_tx"].text()))));
  ASSERT_TRUE(sent.has_value());
  ASSERT_EQ(sent->inputs.size(), 1u);
  auto spent = sent->inputs[0].prevout.txid;
  std::reverse(spent.begin(), spent.end());
  EXPECT_EQ(base::to_hex(spent), free);

  // With only the held coin left, nothing is signed or sent, and the refusal says why.
  serve({held});
  auto refused = run("tavid_commit_name", R"({"name":"abcdefg"})");
  EXPECT_FALSE(refused.first);
  EXPECT_NE(refused.second.find("(1 coin(s) held back: an earlier payment without a clear answer "
                                "spends them)"),
            std::string::npos)
      << refused.second;
  EXPECT_EQ(broadcasts(), 1u);
}

TEST(TavidHex, BothWays) {
  EXPECT_EQ(tavid_to_hex(base::Bytes{0x00, 0xab}), "00ab");
  EXPECT_EQ(tavid_to_hex({}), "");
  const std::string upper = "00FF" + std::string(60, 'A');
  auto bytes = tavid_from_hex_32(upper);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ((*bytes)[1], 0xff);
  EXPECT_EQ((*bytes)[31], 0xaa);
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), "zz" + std::string(62, 'a'),
                          "+1" + std::string(62, 'a')})
    EXPECT_FALSE(tavid_from_hex_32(bad).has_value()) << bad;
}

TEST(TavidLookupOut, AnOwnerWithoutAnAddressOnTheNetworkIsNull) {
  messenger_app::face::TavidNameHit hit{.name = "alice", .txid = "t", .height = 5};
  hit.owner_key_hash.fill(7);
  const messenger_app::face::TavidNameAnswer taken{.hit = hit};
  auto& registration = messenger_app::face::core_session().registration();
  EXPECT_EQ(tavid_lookup_out(registration, taken, "moon").owner_address, std::nullopt);
  std::string sevens;
  for (int i = 0; i < 20; ++i) sevens += "07";
  EXPECT_EQ(tavid_lookup_out(registration, taken, "moon").owner_key_hash, sevens);
  EXPECT_TRUE(
      tavid_lookup_out(registration, taken, "regtest").owner_address->starts_with("tavrt1"));
}

}  // namespace
}  // namespace app_lib::commands
