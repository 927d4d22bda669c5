// Confirming a shielded private layer against the loopback node: the transaction proven in its
// block, its shielded outputs fetched one by one and trial-decrypted with the stored viewing
// key. Sapling trial decryption stands in as a table from note commitment to memo (the program
// passes the real one); everything else is the real confirmation on a real profile, through
// the worker's confirmation job and called directly for the refusals.
#include "messenger_app/registration/shielded_confirmation.h"

#include <gtest/gtest.h>

#include <map>

#include "base/encoding.h"
#include "chain_node.h"
#include "messenger_app/registration/layer_confirmation.h"
#include "messenger_app/registration/layer_preparation.h"
#include "messenger_app/registration/shielded_registration.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_registration/record.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/registration.h"
#include "registration_worker.h"
#include "segwit_tx/transaction.h"
#include "worker_harness.h"

namespace messenger_app::runtime {
namespace {

using testing::ChainNode;
namespace reg = messenger_registration;
using Memo = std::array<uint8_t, 512>;

// One output in the gateway's JSON. The note commitment is a single byte repeated 32 times, so the
// fixture's decryptor can tell outputs apart by the first byte alone: 0xb3 gives 64 hex digits of
// "b3". Passing an `enc_size` other than 580 makes an output whose ciphertext has the wrong
// length.
std::string shielded_output(uint8_t cmu, size_t enc_size = 580) {
  return R"({"cmu":")" + base::to_hex(base::Bytes(32, cmu)) + R"(","ephemeral_key":")" +
         base::to_hex(base::Bytes(32, 0xee)) + R"(","enc_ciphertext":")" +
         base::to_hex(base::Bytes(enc_size, 0x55)) + "\"}";
}

// A transaction of no interest but its id.
std::string plain_tx_hex(uint8_t salt) {
  segwit_tx::Transaction tx;
  tx.inputs.push_back({});
  // The salt goes into the spent outpoint, which is part of the serialized bytes the txid is
  // hashed from, so another salt gives another id.
  tx.inputs[0].prevout.txid.fill(salt);
  tx.outputs.push_back({.value = 1000, .script_pubkey = base::Bytes{0x51}});
  return base::to_hex(segwit_tx::serialize(tx));
}

// A profile whose private layer is prepared but not confirmed, and a node that has mined one
// transaction. The tests differ in which outputs the node lists for it and which of them `memos`
// can open.
class ShieldedConfirmation : public ::testing::Test {
 protected:
  ShieldedConfirmation() {
    auto db = h.open_own();
    testing::seed_account(db, 1, "private");
    auto handoff = MUST(registration::prepare_layer_with_price(db, true, "testnet", std::nullopt));
    // The memo that the preparation handed over for payment. An output counts as ours when it
    // decrypts to these 512 bytes.
    ours = MUST(base::from_hex_fixed<512>(handoff.memo_hex));
    // Stored by hand as 32 bytes of 0x1f, the value the decryptor checks for. This shows that the
    // key reaching it is the one read from the store.
    MUST(messenger_store::put_blob(db, registration::kV3IvkKey, base::Bytes(32, 0x1f)));
    txid = node.mine_raw(plain_tx_hex(1));
  }

  // Decrypts the outputs whose note commitment the table names, with the stored key only.
  registration::MemoDecryptor decryptor() {
    // Captures the fixture, not a copy of the table, so a change to `memos` takes effect at the
    // next decryption. An unknown commitment gives nothing, as an output meant for someone else
    // would.
    return [this](const auto& ivk, const auto& cmu, const auto&, const auto&) -> std::optional<Memo> {
      if (ivk[0] != 0x1f) return std::nullopt;
      auto found = memos.find(cmu[0]);
      if (found == memos.end()) return std::nullopt;
      return found->second;
    };
  }
  base::Result<uint64_t, registration::ConfirmRefusal> confirm() {
    auto db = h.open_own();
    return registration::confirm_layer_v3_attempt(db, node.base(), txid, TransportConfig::direct(),
                                                  decryptor(), {}, testing::proving_chain(node));
  }
  // The commitment the preparation stored, used to build records that are right in everything but
  // the one field under test. The blob has to be present and no longer than 32 bytes, since it is
  // copied into a fixed array.
  std::array<uint8_t, 32> expected_commitment() {
    auto db = h.open_own();
    auto stored =
        MUST(messenger_store::read_blob(db, messenger_store::kExpectedPrivateCommitmentKey));
    std::array<uint8_t, 32> out{};
    std::copy(stored->begin(), stored->end(), out.begin());
    return out;
  }
  // Read back over a fresh connection, so the tests judge what was saved and not just what the
  // confirmation answered.
  reg::RegistrationStatus private_status() {
    auto db = h.open_own();
    return MUST(messenger_store::load_registration_or_default(db, reg::Layer::Private, 1, 4)).status;
  }

  ChainNode node;
  testing::WorkerHarness h;
  Memo ours{};
  std::string txid;
  // Keyed by the first byte of the note commitment.
  std::map<uint8_t, Memo> memos;
};

TEST_F(ShieldedConfirmation, TheFourthOutputConfirmsThroughTheWorker) {
  // Filled before the worker starts, because the decryptor handed to it reads this map. Only 0xb3
  // is listed, so outputs 0 to 2 fail to decrypt and the scan has to go on to index 3.
  memos[0xb3] = ours;
  node.shielded_outputs({shielded_output(0xa0), shielded_output(0xa1), shielded_output(0xa2),
                         shielded_output(0xb3)});
  auto worker = h.spawn(testing::registration_hooks(
      {.chain = testing::proving_chain(node), .decrypt_memo = decryptor()}));
  ASSERT_TRUE(worker);
  worker->registration_confirm_again(TransportConfig::direct(), true, true, {node.base()},
                                     "testnet", txid);
  auto confirm = testing::next_registration_confirm(*worker);
  worker->shutdown();
  ASSERT_TRUE(confirm);
  EXPECT_TRUE(confirm->confirmed) << confirm->text;
  EXPECT_EQ(confirm->height, ChainNode::kBlockHeight);
  EXPECT_TRUE(confirm->private_layer);
  // Kept in a named variable because `get_if` returns a pointer into it, which is used below.
  const auto status = private_status();
  const auto* registered = std::get_if<reg::RegistrationStatus::Registered>(&status.value);
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->proof.txid, txid);
  auto db = h.open_own();
  // A shielded confirmation leaves the proven chain height alone.
  EXPECT_EQ(MUST(messenger_store::read_blob(db, "chain_height_proven")), std::nullopt);
}

TEST_F(ShieldedConfirmation, RefusalsOfTheOutputScan) {
  const std::string not_ours = "no shielded output decrypted to our registration record";
  const std::string scan_head =
      "shielded output 0: the gateway gave neither the output nor the end of the list (";
  // Carries our own commitment, so the layer is the only thing that can be refused.
  reg::record::OnchainRecord open_record{reg::record::OnchainRecord::Open{expected_commitment(), {}}};
  reg::record::OnchainRecord other_private{
      reg::record::OnchainRecord::Private{std::array<uint8_t, 32>{9}, std::array<uint8_t, 32>{}}};
  struct Case {
    const char* name;
    std::vector<std::string> outputs;
    // The reason the node gives for an index past the last output; without one it answers a bare
    // 404.
    std::optional<std::string> end_reason;
    std::map<uint8_t, Memo> memos;
    std::string refusal;  // the whole text, or its beginning when it ends in "("
  };
  // Only "output_index_out_of_range" ends the list. With a bare 404 or another reason, the scan
  // can't claim that our output is absent and reports the index it stopped at. In "another
  // commitment" output 1 is ours, yet the mismatch at output 0 is the answer, so the first record
  // that decrypts decides. In the last case a request for index 16 would meet a bare 404; the
  // plain "not ours" text shows that the scan stops by itself after index 15.
  const Case cases[] = {
      {"end of list at 2", {shielded_output(0xa0), shielded_output(0xa1)},
       "output_index_out_of_range", {}, not_ours},
      {"a bare 404 at 0", {}, std::nullopt, {}, scan_head},
      {"transaction unknown", {}, "transaction_not_found", {}, scan_head},
      {"579 bytes", {shielded_output(0xa0, 579)}, "output_index_out_of_range", {}, scan_head},
      {"an open record", {shielded_output(0xb1)}, "output_index_out_of_range",
       {{0xb1, reg::record::memo_encode(open_record)}},
       "shielded record is a different layer than expected"},
      {"another commitment", {shielded_output(0xb1), shielded_output(0xb2)},
       "output_index_out_of_range",
       {{0xb1, reg::record::memo_encode(other_private)}, {0xb2, ours}},
       "shielded record does not match the registration we prepared"},
      {"16 outputs, ours the 17th", std::vector<std::string>(16, shielded_output(0xa0)),
       std::nullopt, {}, not_ours},
  };
  // The cases share one profile and one txid, so each refusal must also leave the layer open to
  // the next attempt.
  for (const Case& c : cases) {
    node.shielded_outputs(c.outputs, c.end_reason);
    memos = c.memos;
    auto outcome = confirm();
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_FALSE(outcome.error().in_mempool) << c.name;
    // These texts go on with the gateway's own reason after the bracket, so only the beginning is
    // compared.
    if (c.refusal.ends_with("(")) {
      EXPECT_TRUE(outcome.error().refusal_text.starts_with(c.refusal))
          << c.name << ": " << outcome.error().refusal_text;
    } else {
      EXPECT_EQ(outcome.error().refusal_text, c.refusal) << c.name;
    }
    EXPECT_FALSE(std::holds_alternative<reg::RegistrationStatus::Registered>(private_status().value))
        << c.name;
  }
}

// The transparent confirmation of the prepared private layer, from a mined transaction whose
// OP_RETURN carries `record`.
TEST_F(ShieldedConfirmation, TheLayerConfirmationRefusesAnotherLayerOrAnotherPendingTxid) {
  auto record_tx_hex = [](const reg::record::OnchainRecord& record) {
    segwit_tx::Transaction tx;
    tx.inputs.push_back({});
    tx.inputs[0].prevout.txid.fill(0x42);
    tx.outputs.push_back({.value = 0, .script_pubkey = reg::record::op_return_script(record.encode())});
    return base::to_hex(segwit_tx::serialize(tx));
  };
  const reg::record::OnchainRecord open_record{
      reg::record::OnchainRecord::Open{expected_commitment(), {}}};
  // Right in both layer and commitment, which leaves the pending txid as the only ground for
  // refusal.
  const reg::record::OnchainRecord private_record{
      reg::record::OnchainRecord::Private{expected_commitment(), std::array<uint8_t, 32>{}}};
  struct Case {
    const char* name;
    reg::record::OnchainRecord record;
    std::optional<std::string> pending;  // the txid the layer's row already waits for
    std::string refusal;
  };
  // The order matters: the second case saves a pending txid in the shared profile, so the first
  // has to run while the row still waits for payment. The second then asserts that state, which
  // also shows that the first refusal didn't move the row.
  const Case cases[] = {
      {"an open record for the private layer", open_record, std::nullopt,
       "on-chain record is a different layer than expected"},
      {"another txid pending", private_record, std::string(64, 'f'),
       "a different txid is already pending for this layer"},
  };
  for (const Case& c : cases) {
    auto db = h.open_own();
    if (c.pending) {
      auto row = MUST(messenger_store::load_registration_or_default(db, reg::Layer::Private, 1, 4));
      // The prepared layer waits for its payment already.
      ASSERT_TRUE(std::holds_alternative<reg::RegistrationStatus::PendingPayment>(row.status.value))
          << c.name;
      // 64 times "f" is well formed as a txid but is not the id of the transaction mined below.
      ASSERT_TRUE(row.payment_submitted(*c.pending)) << c.name;
      MUST(messenger_store::save_registration(db, row));
    }
    const std::string mined = node.mine_raw(record_tx_hex(c.record));
    auto refused = registration::confirm_layer(db, true, mined, node.base(),
                                               TransportConfig::direct(), {},
                                               testing::proving_chain(node));
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().refusal_text, c.refusal) << c.name;
    EXPECT_FALSE(std::holds_alternative<reg::RegistrationStatus::Registered>(private_status().value))
        << c.name;
  }
}

// The first two refusals must come before any request, which the unchanged number of paths the
// node has seen proves. The last part is no final refusal: `in_mempool` separates a transaction
// still waiting for its block from one that was turned down.
TEST_F(ShieldedConfirmation, RefusedBeforeTheGatewayOrAskedAgainFromTheMempool) {
  {
    auto db = h.open_own();
    MUST(messenger_store::put_blob(db, registration::kV3IvkKey, base::Bytes(31, 1)));
  }
  const size_t asked = node.paths().size();
  EXPECT_EQ(confirm().error().refusal_text, "stored V3 ivk is not 32 bytes");
  EXPECT_EQ(node.paths().size(), asked);
  {
    auto db = h.open_own();
    // Puts the good key back, so that the empty decryptor is the only thing left to refuse.
    MUST(messenger_store::put_blob(db, registration::kV3IvkKey, base::Bytes(32, 0x1f)));
    auto none = registration::confirm_layer_v3_attempt(
        db, node.base(), txid, TransportConfig::direct(), {}, {}, testing::proving_chain(node));
    EXPECT_EQ(none.error().refusal_text,
              "this build cannot decrypt shielded memos; the shielded registration stays "
              "unconfirmed here");
  }
  EXPECT_EQ(node.paths().size(), asked);

  // The txid stays the same; only the node's account of it changes, from mined to waiting.
  node.set_mining(ChainNode::Mining::Mempool);
  auto waiting = confirm();
  ASSERT_FALSE(waiting.has_value());
  EXPECT_TRUE(waiting.error().in_mempool);
}

}  // namespace
}  // namespace messenger_app::runtime
