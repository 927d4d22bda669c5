// The worker's registration jobs over the real registration service: a real worker thread on
// a real SQLCipher profile pays from the profile's payment account through a loopback gateway
// that mines what it is sent into a generated header chain, and the confirmation proves the
// block against the profile's proven headers. A node that refuses version 3, one that refuses
// every broadcast, one that lies about the block, and a worker restarted while its
// confirmation waited in the mempool.
#include <gtest/gtest.h>

#include "chain_node.h"
#include "messenger_app/first_contact/proven_header_store.h"
#include "messenger_app/registration/registration_payment.h"
#include "messenger_app/worker/pending_confirm.h"
#include "messenger_store/kv.h"
#include "messenger_store/registration.h"
#include "registration_worker.h"
#include "worker_harness.h"

namespace messenger_app::runtime {
namespace {

using testing::ChainNode;
using testing::next_registration_confirm;
using testing::proving_chain;
using testing::registration_hooks;
using testing::seed_account;
using testing::WorkerHarness;
namespace reg = messenger_registration;

// Each test gets its own node and profile. `node` is declared before `h`, so it is destroyed after
// it, and the chain that `hooks()` builds over `node` by reference never outlives the node while
// the harness is torn down.
class ChainRegistration : public ::testing::Test {
 protected:
  ChainRegistration() {
    // The handle is local to the constructor, so the account is stored and this connection is gone
    // before a test spawns its worker on the same profile.
    auto db = h.open_own();
    seed_account(db, 1, "open");
  }

  WorkerHooks hooks() { return registration_hooks({.chain = proving_chain(node)}); }

  void register_open(MessagingWorker& worker) {
    worker.registration_register(TransportConfig::direct(), "", node.base(), "testnet", false,
                                 false);
  }
  // The outcome of one open registration by a worker started now, shut down after it.
  std::optional<events::RegistrationConfirm> registered_once() {
    auto worker = h.spawn(hooks());
    // A gtest ASSERT can only return from a void function, so a failed spawn is recorded with
    // EXPECT and left by hand; the caller's ASSERT_TRUE on the empty optional then ends the test.
    EXPECT_TRUE(worker);
    if (!worker) return std::nullopt;
    register_open(*worker);
    auto confirm = next_registration_confirm(*worker);
    // The outcome is read first and the worker stopped afterwards, so the tests look at the node
    // and the store with no worker still changing them.
    worker->shutdown();
    return confirm;
  }

  reg::RegistrationStatus open_status() {
    // Opens its own connection at each call, so the answer is what the worker stored and not what
    // it held in memory.
    auto db = h.open_own();
    return MUST(messenger_store::load_registration_or_default(db, reg::Layer::Open, 1, 4)).status;
  }

  ChainNode node;
  WorkerHarness h;
};

TEST_F(ChainRegistration, PaidBroadcastAndConfirmedWithAVerifiedProof) {
  auto confirm = registered_once();
  ASSERT_TRUE(confirm);
  ASSERT_EQ(node.taken().size(), 1u);
  const std::string txid = node.taken()[0];
  EXPECT_TRUE(confirm->confirmed) << confirm->text;
  EXPECT_EQ(confirm->height, ChainNode::kBlockHeight);
  EXPECT_EQ(confirm->text,
            "registered on-chain at height 100 (tx " + txid.substr(0, 12) + "…, proof verified)");
  // A single entry means the version 3 transaction was taken at the first try, with no second
  // broadcast at version 2.
  EXPECT_EQ(node.broadcast_versions(), (std::vector<uint32_t>{3}));

  const auto status = open_status();
  const auto* registered = std::get_if<reg::RegistrationStatus::Registered>(&status.value);
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->proof.txid, txid);
  EXPECT_EQ(registered->proof.confirm_height, ChainNode::kBlockHeight);
  auto db = h.open_own();
  // The record that lets a restarted worker resume must be gone once the layer is Registered, or
  // the next start would ask about a finished transaction.
  EXPECT_TRUE(pending_confirm_records(db).empty());
  // The proof is also kept: the stored header chain for this genesis is verified up to height 100,
  // the block that holds the transaction.
  EXPECT_EQ(first_contact::stored_proven_headers(db, node.genesis(), [this](const auto&) {
              return node.fresh_headers();
            })->highest_verified_height(),
            ChainNode::kBlockHeight);
}

TEST_F(ChainRegistration, AVersionRefusalIsSentAgainAtVersionTwoAndJournalled) {
  // The spaces around the reason are deliberate: the journal line expected below has them trimmed.
  node.refuse_version3("  TRUC-violation: version=3 not accepted ");
  auto confirm = registered_once();
  ASSERT_TRUE(confirm);
  EXPECT_TRUE(confirm->confirmed) << confirm->text;
  EXPECT_EQ(node.broadcast_versions(), (std::vector<uint32_t>{3, 2}));
  auto db = h.open_own();
  EXPECT_EQ(registration::truc_journal(db),
            (std::vector<std::string>{
                "версия 3 не принята (TRUC-violation: version=3 not accepted) — повтор версией 2"}));
}

TEST_F(ChainRegistration, ARefusedBroadcastEndsTheJobAndLeavesThePreparedLayer) {
  node.refuse_every_broadcast("bad-txns-inputs-missingorspent");
  auto confirm = registered_once();
  ASSERT_TRUE(confirm);
  EXPECT_FALSE(confirm->confirmed);
  EXPECT_EQ(confirm->text,
            "pay/broadcast failed: отправка отвергнута: bad-txns-inputs-missingorspent");
  // Unlike a version refusal, this reason brings no second try at version 2: one broadcast, and an
  // empty journal below.
  EXPECT_EQ(node.broadcast_versions(), (std::vector<uint32_t>{3}));
  // The layer was prepared before the broadcast, and the refusal does not roll it back.
  EXPECT_TRUE(std::holds_alternative<reg::RegistrationStatus::PendingPayment>(open_status().value));
  auto db = h.open_own();
  EXPECT_TRUE(pending_confirm_records(db).empty());
  EXPECT_TRUE(registration::truc_journal(db).empty());
}

TEST_F(ChainRegistration, AGatewayThatLiesAboutTheBlockIsRefusedForGood) {
  node.set_mining(ChainNode::Mining::Lie);
  auto confirm = registered_once();
  ASSERT_TRUE(confirm);
  EXPECT_FALSE(confirm->confirmed);
  EXPECT_EQ(confirm->wait, std::nullopt) << confirm->text;  // final: not asked again
  EXPECT_EQ(confirm->text, "broadcast tx " + node.taken()[0].substr(0, 12) +
                               "… — awaiting confirmation (UnverifiedHeaderChain(\"merkle root "
                               "mismatch at the anchor block\"))");
  // The node did take the transaction, yet the layer stays at PendingPayment: a block that fails
  // its proof must not advance the registration.
  EXPECT_TRUE(std::holds_alternative<reg::RegistrationStatus::PendingPayment>(open_status().value));
  auto db = h.open_own();
  EXPECT_TRUE(pending_confirm_records(db).empty());
  // The outer value says the read succeeded, the inner nullopt that the key is absent: no proven
  // height was saved from the refused headers.
  EXPECT_EQ(messenger_store::read_blob(db, "chain_height_proven").value(), std::nullopt);
}

TEST_F(ChainRegistration, ARestartedWorkerResumesAConfirmationThatWaitedInTheMempool) {
  node.set_mining(ChainNode::Mining::Mempool);
  {
    // The block ends the first worker and closes the test's connection before the second worker is
    // spawned, so only the stored record links the two.
    auto worker = h.spawn(hooks());
    ASSERT_TRUE(worker);
    register_open(*worker);
    auto waiting = next_registration_confirm(*worker);
    worker->shutdown();
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(waiting->confirmed);
    ASSERT_EQ(node.taken().size(), 1u);
    // Ask again in 60 s, after attempt 1 of 20. The wait is not final, which is why one record
    // must be on disk below.
    EXPECT_EQ(waiting->wait,
              (ConfirmWait{ConfirmWait::AwaitingBlock{node.taken()[0], 60, 1, 20}}));
    auto db = h.open_own();
    ASSERT_EQ(pending_confirm_records(db).size(), 1u);
  }
  node.set_mining(ChainNode::Mining::InBlock);
  auto worker = h.spawn(hooks());
  ASSERT_TRUE(worker);
  // Only the transport is passed in: the transaction id and the gateway have to come from the
  // stored record.
  worker->resume_registration_confirms(TransportConfig::direct());
  auto confirm = next_registration_confirm(*worker);
  worker->shutdown();
  ASSERT_TRUE(confirm);
  EXPECT_TRUE(confirm->confirmed) << confirm->text;
  EXPECT_EQ(node.taken().size(), 1u);  // paid once
  EXPECT_TRUE(std::holds_alternative<reg::RegistrationStatus::Registered>(open_status().value));
  auto db = h.open_own();
  EXPECT_TRUE(pending_confirm_records(db).empty());
}

}  // namespace
}  // namespace messenger_app::runtime
