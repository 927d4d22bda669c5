// Sending a rotation's record without paying twice, on a real profile against the loopback node:
// the signed transaction journalled before it leaves, a journalled one looked up on the chain
// first (mined, in the mempool, unknown, or unknowable), a journal that cannot be written
// stopping the broadcast, and the journal's coin held back from the account's other payments
// for as long as its broadcast has no clear answer.
#include "messenger_app/registration/rotation_broadcast.h"

#include <gtest/gtest.h>

#include "chain_node.h"
#include "messenger_app/registration/layer_preparation.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/wallet/held_coins.h"
#include "messenger_store/kv.h"
#include "registration_worker.h"

namespace messenger_app::runtime {
namespace {

using testing::ChainNode;
namespace registration = messenger_app::registration;
namespace wallet = messenger_app::wallet;

class RotationRecordSend : public ::testing::Test {
 protected:
  RotationRecordSend() {
    testing::seed_account(db, 1, "open");
    script = MUST(registration::prepare_layer_with_price(db, false, "testnet", std::nullopt))
                 .record_op_return_hex;
  }
  base::Result<registration::RotationSend, std::string> send(std::string_view base) {
    return registration::send_rotation_record(db, base, TransportConfig::direct(), "testnet",
                                              script, false, {}, testing::proving_chain(node));
  }
  void journal(const std::string& json) {
    MUST(messenger_store::put_blob(db, registration::kRotationRegTxKey, base::as_bytes(json)));
  }

  ChainNode node;
  messenger_app::testing::TempDir dir;
  messenger_store::EncryptedDb db = messenger_app::testing::scratch_db(dir);
  std::string script;
};

TEST_F(RotationRecordSend, PaidOnceThenFoundOnTheChain) {
  auto first = send(node.base());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(node.taken().size(), 1u);
  const std::string txid = node.taken()[0];
  EXPECT_EQ(*first, registration::RotationSend{registration::RotationSend::Broadcast{txid}});
  const auto journalled = registration::rotation_broadcast(db, false);
  ASSERT_TRUE(journalled.has_value());
  EXPECT_EQ(journalled->txid, txid);
  EXPECT_EQ(journalled->inputs, (std::vector<registration::PriorInput>{{std::string(64, '7'), 1}}));
  EXPECT_EQ(journalled->state, "sent");
  EXPECT_EQ(journalled->gateway, node.base());
  EXPECT_EQ(journalled->network, "testnet");
  EXPECT_GT(journalled->signed_at, 0u);
  EXPECT_EQ(registration::rotation_broadcast(db, true), std::nullopt);

  // Mined: answered from the journal, nothing paid.
  EXPECT_EQ(MUST(send(node.base())),
            registration::RotationSend{registration::RotationSend::AlreadySent{txid}});
  // In the mempool: the same, on every retry.
  node.set_mining(ChainNode::Mining::Mempool);
  EXPECT_EQ(MUST(send(node.base())),
            registration::RotationSend{registration::RotationSend::AlreadySent{txid}});
  EXPECT_EQ(node.taken().size(), 1u);
}

TEST_F(RotationRecordSend, AnUnknownJournalledTransactionIsPaidAgainFromItsInputs) {
  journal(R"({"txid":")" + std::string(64, 'a') + R"(","inputs":[[")" + std::string(64, '7') +
          R"(",1]]})");
  auto sent = send(node.base());
  ASSERT_TRUE(sent.has_value()) << sent.error();
  ASSERT_EQ(node.taken().size(), 1u);
  EXPECT_EQ(sent->txid(), node.taken()[0]);
  EXPECT_EQ(registration::rotation_broadcast(db, false)->txid, node.taken()[0]);
}

TEST_F(RotationRecordSend, AnUnknowableFateOrAnUnwritableJournalSendsNothing) {
  journal(R"({"txid":")" + std::string(64, 'a') + R"(","inputs":[]})");
  EXPECT_EQ(send("http://127.0.0.1:1").error(),
            "судьба уже разосланной транзакции aaaaaaaaaaaa… не установлена (Unavailable) — новая "
            "не строится, иначе запись была бы оплачена дважды; повторите позже");
  EXPECT_TRUE(node.taken().empty());

  MUST(messenger_store::delete_blob(db, registration::kRotationRegTxKey));
  messenger_app::testing::refuse_kv_writes(db, "reg_pending_rotation_reg_tx.v1");
  auto refused = send(node.base());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(
      refused.error().starts_with("отправка отвергнута: транзакция не разослана: её не "
                                  "удалось записать в профиль до рассылки ("))
      << refused.error();
  EXPECT_TRUE(node.broadcast_versions().empty());
}

TEST_F(RotationRecordSend, AJournalThatCannotBeReadSendsNothing) {
  MUST(db.connection().execute("ALTER TABLE security_state RENAME TO security_state_away"));
  auto refused = send(node.base());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("журнал разосланной транзакции не прочитан ("))
      << refused.error();
  EXPECT_TRUE(node.paths().empty());
}

TEST_F(RotationRecordSend, ItsCoinIsHeldBackUntilTheAnswerSaysItWasNotSpent) {
  const std::string coin = std::string(64, '7') + ":1";
  auto held = [&] { return MUST(wallet::coins_held_in_profile(db)).contains(coin); };
  auto state = [&] { return registration::rotation_broadcast(db, false)->state; };

  // Refused by the node: the coin is free for other payments.
  node.refuse_every_broadcast("bad-txns-inputs-missingorspent");
  ASSERT_FALSE(send(node.base()).has_value());
  EXPECT_EQ(state(), "refused");
  EXPECT_FALSE(held());

  // A server failure may have come after the node took it: held, and the record's own retry
  // still spends that coin (the node does not know the journalled transaction).
  node.refuse_every_broadcast("busy", 503);
  ASSERT_FALSE(send(node.base()).has_value());
  EXPECT_EQ(state(), "unanswered");
  EXPECT_TRUE(held());
  node.take_broadcasts();
  auto sent = send(node.base());
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(state(), "sent");
  EXPECT_FALSE(held());

  // An answer lost after the node mined it: the next send finds it on the chain and settles it.
  journal(R"({"txid":")" + sent->txid() + R"(","inputs":[[")" + std::string(64, '7') + R"(",1]]})");
  EXPECT_TRUE(held());
  EXPECT_EQ(MUST(send(node.base())),
            registration::RotationSend{registration::RotationSend::AlreadySent{sent->txid()}});
  EXPECT_EQ(state(), "sent");
  EXPECT_FALSE(held());
  EXPECT_EQ(node.taken().size(), 1u);
}

}  // namespace
}  // namespace messenger_app::runtime
