// An identity rotation through the worker's rotation job over the real registration service: a
// real worker thread on a real SQLCipher profile registers rotation 0, then rotates, paying the
// new registration through a loopback gateway that mines what it is sent; the worker is
// restarted while that registration waits in the mempool and the rotation resumed without a
// second payment; once the registration is mined the old identity's signed tombstone is sent.
#include <gtest/gtest.h>

#include "chain_node.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/rotation_broadcast.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_app/worker/production_account_services.h"
#include "messenger_app/worker/worker_services.h"
#include "messenger_registration/record.h"
#include "messenger_store/kv.h"
#include "registration_worker.h"
#include "worker_harness.h"

// Its own namespace: the test program is compiled in batches whose files share file-local names.
namespace messenger_app::runtime::rotation_job {
namespace {

using testing::ChainNode;
using testing::next_registration_confirm;
using testing::proving_chain;
using testing::registration_hooks;
using testing::seed_account;
using testing::WorkerHarness;
namespace registration = messenger_app::registration;
namespace record = messenger_registration::record;

class RotationJob : public ::testing::Test {
 protected:
  RotationJob() {
    auto db = h.open_own();
    seed_account(db, 0x40, "open");
  }

  WorkerHooks hooks() {
    return registration_hooks({.chain = proving_chain(node)},
                              {.own_mailbox = own_mailbox_traffic()});
  }
  void rotate(MessagingWorker& worker) {
    worker.rotate_identity(TransportConfig::direct(), "testnet", node.base(), "");
  }

  ChainNode node;
  WorkerHarness h;
};

TEST_F(RotationJob, PaidOnceAcrossARestartThenTheOldKeyIsTombstoned) {
  std::array<uint8_t, 32> old_commitment{};
  std::array<uint8_t, 32> old_key{};
  {
    auto worker = h.spawn(hooks());
    ASSERT_TRUE(worker);
    worker->registration_register(TransportConfig::direct(), "", node.base(), "testnet", false,
                                  false);
    auto registered = next_registration_confirm(*worker);
    ASSERT_TRUE(registered);
    ASSERT_TRUE(registered->confirmed) << registered->text;
    auto db = h.open_own();
    const auto zero = MUST(registration::open_commitment_at(db, 0));
    old_commitment = zero.commitment;
    old_key = zero.identity_public_key;

    // The new registration leaves, journalled, and waits in the mempool.
    node.set_mining(ChainNode::Mining::Mempool);
    rotate(*worker);
    auto waiting = next_registration_confirm(*worker);
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(waiting->confirmed);
    EXPECT_TRUE(waiting->text.starts_with("ротация: новая reg отправлена, ждём подтверждения"))
        << waiting->text;
    worker->shutdown();
  }
  ASSERT_EQ(node.taken().size(), 2u);
  const std::string new_registration = node.taken()[1];
  {
    auto db = h.open_own();
    EXPECT_EQ(registration::rotation_index(db), 1u);
    EXPECT_EQ(registration::rotation_stage(db), 1u);
    auto journal = registration::rotation_broadcast(db, false);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->txid, new_registration);
  }

  // Restarted: the rotation resumes from its journal; the gateway still has the transaction in
  // its mempool, so nothing is paid again.
  auto worker = h.spawn(hooks());
  ASSERT_TRUE(worker);
  rotate(*worker);
  auto still_waiting = next_registration_confirm(*worker);
  ASSERT_TRUE(still_waiting);
  EXPECT_FALSE(still_waiting->confirmed) << still_waiting->text;
  EXPECT_EQ(node.taken().size(), 2u);
  EXPECT_EQ(node.broadcast_versions().size(), 2u);

  // Mined: the registration is proven, and only then the tombstone goes out.
  node.set_mining(ChainNode::Mining::InBlock);
  rotate(*worker);
  auto rotated = next_registration_confirm(*worker);
  worker->shutdown();
  ASSERT_TRUE(rotated);
  EXPECT_TRUE(rotated->confirmed) << rotated->text;
  EXPECT_EQ(rotated->text, "ключ ротирован — новая регистрация на высоте 100, старый деактивирован");
  ASSERT_EQ(node.taken().size(), 3u);

  auto db = h.open_own();
  EXPECT_EQ(registration::rotation_stage(db), 0u);
  EXPECT_EQ(registration::rotation_broadcast(db, false), std::nullopt);
  EXPECT_EQ(registration::rotation_broadcast(db, true), std::nullopt);
  EXPECT_EQ(registration::rotation_index(db), 1u);
  // The tombstone names the old commitment and is signed by the old key, and the registration
  // carries the commitment of rotation 1.
  const auto tombstone = node.taken_record(node.taken()[2]);
  ASSERT_TRUE(tombstone);
  const auto* signed_tomb = std::get_if<record::OnchainRecord::SignedTombstone>(&tombstone->value);
  ASSERT_TRUE(signed_tomb);
  EXPECT_EQ(signed_tomb->target, old_commitment);
  EXPECT_EQ(signed_tomb->identity_pubkey, old_key);
  EXPECT_TRUE(record::tombstone_authorizes_deactivation(
      {.identity_pubkey = base::Bytes(signed_tomb->identity_pubkey.begin(),
                                      signed_tomb->identity_pubkey.end()),
       .sig = base::Bytes(signed_tomb->sig.begin(), signed_tomb->sig.end()),
       .target = old_commitment,
       .version = 1},
      old_key, old_commitment));
  const auto registration_record = node.taken_record(new_registration);
  ASSERT_TRUE(registration_record);
  const auto* open = std::get_if<record::OnchainRecord::Open>(&registration_record->value);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->commitment, MUST(registration::open_commitment_at(db, 1)).commitment);
}

}  // namespace
}  // namespace messenger_app::runtime::rotation_job
