// Sending a rotation's record without paying twice, on a real profile against the loopback node:
// the signed transaction journalled before it leaves, a journalled one looked up on the chain
// first (mined, in the mempool, unknown, or unknowable), and a journal that cannot be written
// stopping the broadcast.
#include "messenger_app/registration/rotation_broadcast.h"

#include <gtest/gtest.h>

#include "messenger_app/registration/layer_preparation.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"
#include "registration_worker.h"

namespace messenger_app::runtime {
namespace {

using testing::ChainNode;
namespace registration = messenger_app::registration;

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
  EXPECT_EQ(registration::rotation_broadcast(db, false),
            (registration::RotationBroadcast{txid, {{std::string(64, '7'), 1}}}));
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
  EXPECT_TRUE(refused.error().starts_with("отправка отвергнута: транзакция не разослана: её не "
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

}  // namespace
}  // namespace messenger_app::runtime
