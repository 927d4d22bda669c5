/*
 * Checks how transfers and OP_RETURN record transactions pick inputs, set fees and change, and get
 * signed, and how a signed transaction proves control of an address. Small hand-made outputs go
 * into the builders, and the result is compared with raw hex from another signer or parsed again
 * and checked against sums worked out by hand. The ownership tests at the end take a transfer from
 * the same builder, swap witnesses in it and ask whether the proof still holds. Keys and scripts
 * come from the shared account fixture, so chain and index must match the script in every output
 * offered.
 */
#include "messenger_onchain_pay/transactions.h"

#include <gtest/gtest.h>

#include "account_fixture.h"
#include "messenger_onchain_pay/ownership.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "segwit_tx/transaction.h"

namespace messenger_onchain_pay {
namespace {

using namespace messenger_onchain_pay::testing;

// The repeated digit makes a valid 64-digit txid whose order against others is plain to see, which
// the tie-break tests use. The script is derived from chain and index, so signing finds the
// matching key.
Utxo utxo(char txid_digit, uint32_t vout, uint64_t value, uint32_t chain, uint32_t index) {
  return Utxo{std::string(64, txid_digit), vout, value, script_of(chain, index), chain, index};
}

// OP_RETURN with one push of `length` bytes 0, 1, 2, …; PUSHDATA1 above 75 bytes.
base::Bytes op_return(size_t length, base::ByteView prefix = {}) {
  // The prefix counts towards `length`, and the fill continues from its end: after a 7-byte prefix
  // the next byte is 7. The prefix must not be longer than `length`, and `length` must fit the
  // single length byte, so at most 255.
  base::Bytes data(prefix.begin(), prefix.end());
  while (data.size() < length) data.push_back(static_cast<uint8_t>(data.size()));
  base::Bytes script{0x6a};
  if (length > 75) script.push_back(0x4c);
  script.push_back(static_cast<uint8_t>(length));
  base::append(script, data);
  return script;
}

// Reads the transaction back from its raw hex, so tests check what was serialized and not just the
// fields reported next to it.
segwit_tx::Transaction parsed(const SignedTx& tx) {
  return MUST(segwit_tx::parse_transaction(MUST(base::from_hex(tx.raw_hex))));
}

// Raw transactions and txids signed by python3-electrum with the same keys, inputs and outputs.
// Its signer searches for a low R; each fixture's inputs were picked (by vout) so that the first
// deterministic nonce already gives one, and the signatures are byte-equal.
constexpr std::string_view kTransferRaw =
    "02000000000102aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa0100000000ffff"
    "ffffbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb0a00000000ffffffff02c0d4"
    "010000000000160014a5511a061eea32d5d8ad756ea044d15a51cca55b487100000000000016001458698f89556a"
    "b6cb369a9e1e30bb9482887e417102473044022059ec41eff4d7ee76386adaf6d70f672051b85a38cd10b7048310"
    "d768b848148502204954a7292c03b527628659fc79baeb823cfd2088cdfd8e78a3355f9ce942fddd01210259d9d3"
    "f231d745f8351af0f24e93f5fc41a2fe9912c72e1b2456bb11504e655c02473044022079fc4367c78afcac8a2a91"
    "3b30a84271cbd68d621b9bc548b0ce92017f65c0aa02204909db410b7494016133de38fcd89892eaff813a4f7dfa"
    "19200f539d641c99b40121030dacad0cf82d5cf69550095d4fd1f07b1159156723b0a54544118c08c090b8ec0000"
    "0000";
constexpr std::string_view kTransferTxid =
    "436e35a4afb68c4db0116d3d717ed85f12e25bb70a7156aa59c7c1f8bebb85d8";

// One record transaction with a single input: the output it spends, the version wanted, and the
// expected bytes and amounts.
struct RecordOracle {
  std::string_view name;
  uint32_t vout;
  // Value of the one output offered, which sits on receive index 0, the owner's address.
  uint64_t owner_value;
  bool version3;
  std::string_view raw, txid;
  // A change of 0 means that the transaction has no change output.
  uint64_t fee, change;
};

// The script has 86 bytes, so at rate 1 the fee with change is 86 + 68 + 51 = 205, and 1000 - 205
// leaves 795. From 400 just 195 would remain, below the dust threshold of 294, so the change
// output is dropped and the whole 400 becomes the fee.
constexpr RecordOracle kRecordOracles[] = {
    {"with change", 2, 1000, false,
     "02000000000101cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc0200000000ff"
     "ffffff020000000000000000566a4c53000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c"
     "1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40414243444546474849"
     "4a4b4c4d4e4f5051521b0300000000000016001458698f89556ab6cb369a9e1e30bb9482887e41710247304402"
     "20676e0a67955cc583f68ff533f69da53f4f5f2e416bfbc2058a2104abec3cb94e0220571471ceebf8434fd301"
     "5be8a0e13cfaecae36169cb370bb41978168af134d3501210259d9d3f231d745f8351af0f24e93f5fc41a2fe99"
     "12c72e1b2456bb11504e655c00000000",
     "5e9bf2d7fa7d507632f41bbf53cc6c389e33188ab5772debc0ca7a3834a74f30", 205, 795},
    {"version 3", 2, 1000, true,
     "03000000000101cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc0200000000ff"
     "ffffff020000000000000000566a4c53000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c"
     "1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40414243444546474849"
     "4a4b4c4d4e4f5051521b0300000000000016001458698f89556ab6cb369a9e1e30bb9482887e41710247304402"
     "20471963a8f15c336c0559750c6466b5c7782c4ed03a4c21ddb9d1bb2f1dda60ad02206aec24e5b0ae830a7630"
     "b1c7328ec04ac68f004a356b18b1813c61e9891b8efb01210259d9d3f231d745f8351af0f24e93f5fc41a2fe99"
     "12c72e1b2456bb11504e655c00000000",
     "819f9e06a09b28491b879b336f33adccf342d9b7eff947e8c8714a57e1119345", 205, 795},
    {"change below dust", 3, 400, false,
     "02000000000101cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc0300000000ff"
     "ffffff010000000000000000566a4c53000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c"
     "1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40414243444546474849"
     "4a4b4c4d4e4f50515202473044022013dd74084d45de38d5f0832a292a97332d4adf34e6df830fd8e0582f95de"
     "9f80022003b2c8eaff198cc73d8e8e2999aa3b137149be433a50e954095b19fe7bb9a09401210259d9d3f231d7"
     "45f8351af0f24e93f5fc41a2fe9912c72e1b2456bb11504e655c00000000",
     "44b02333aeaf3b790f104593274639120a3f21d9457f820572805a1e8f6ec4fd", 400, 0},
};

TEST(PaymentTransfers, SignedTransactionEqualsTheOracle) {
  // The smaller output is listed first on purpose: the builder sorts by value, so the 100000 from
  // txid a becomes input 0. Change is 150000 - 120000 - 1000 = 29000.
  SendRequest request{120000, 1000, {utxo('b', 10, 50000, 0, 1), utxo('a', 1, 100000, 0, 0)}};
  const auto tx =
      MUST(build_transfer_tx(test_seed(), PayNetwork::Testnet, kKeys[3].testnet_address, request));
  EXPECT_EQ(tx.raw_hex, kTransferRaw);
  EXPECT_EQ(tx.txid, kTransferTxid);
  // Spent outputs are reported in input order, not in the order of the request.
  EXPECT_EQ(tx.spent,
            (std::vector<SpentOutput>{{std::string(64, 'a'), 1}, {std::string(64, 'b'), 10}}));
  EXPECT_TRUE(tx.has_change);
  EXPECT_EQ(tx.change, 29000u);
  EXPECT_EQ(tx.fee, 1000u);
  EXPECT_EQ(tx.change_index, 0u);
}

TEST(PaymentTransfers, DustAndChangeThresholds) {
  const auto seed = test_seed();
  const auto to = kKeys[3].testnet_address;
  // 294 is the smallest amount that can be sent. An amount of 293 is refused through the
  // bad-recipient error, so its text opens with the address wording although the address is valid.
  auto dust =
      build_transfer_tx(seed, PayNetwork::Testnet, to, {293, 0, {utxo('a', 0, 5000, 0, 0)}});
  ASSERT_FALSE(dust.has_value());
  EXPECT_EQ(display(dust.error()),
            "recipient is not a valid P2WPKH address for this network: amount 293 sat is below "
            "the dust threshold 294");
  EXPECT_TRUE(
      build_transfer_tx(seed, PayNetwork::Testnet, to, {294, 0, {utxo('a', 0, 5000, 0, 0)}}));

  // Change of 293 is below the threshold and is added to the fee, giving 100 + 293 = 393. One
  // satoshi more makes a second output and leaves the fee at 100. With no remainder there is one
  // output and the fee is exact.
  const struct {
    uint64_t input;
    size_t outputs;
    uint64_t fee, change;
  } cases[] = {
      {10000 + 100 + 293, 1, 100 + 293, 0},
      {10000 + 100 + 294, 2, 100, 294},
      {10000 + 100, 1, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto tx = MUST(build_transfer_tx(seed, PayNetwork::Testnet, to,
                                           {10000, 100, {utxo('a', 0, c.input, 1, 0)}}));
    const auto decoded = parsed(tx);
    // Must stop the test on a mismatch, because the output vector is indexed below.
    ASSERT_EQ(decoded.outputs.size(), c.outputs);
    EXPECT_EQ(decoded.version, 2u);
    EXPECT_EQ(tx.fee, c.fee);
    EXPECT_EQ(tx.change, c.change);
    EXPECT_EQ(tx.has_change, c.outputs == 2);
    EXPECT_EQ(decoded.outputs[0].value, 10000u);
    if (c.outputs == 2) {
      // The input came from the change chain, but change goes to receive index 0, the default
      // change index.
      EXPECT_EQ(decoded.outputs[1].script_pubkey, script_of(0, 0));
    }
  }
}

// The rows also fix the order of the tests. A bad recipient is reported even when there are no
// outputs, and missing funds are reported before the mainnet refusal. Reordering the checks in the
// builder would change which error a caller sees.
TEST(PaymentTransfers, Refusals) {
  const auto seed = test_seed();
  const auto to = std::string(kKeys[3].testnet_address);
  const struct {
    std::string name;
    PayNetwork network;
    std::string recipient;
    SendRequest request;
    PayError error;
  } cases[] = {
      {"other network",
       PayNetwork::Regtest,
       to,
       {1000, 0, {utxo('a', 0, 5000, 0, 0)}},
       pay_error::BadRecipient{to}},
      {"not an address",
       PayNetwork::Testnet,
       "hello",
       {1000, 0, {}},
       pay_error::BadRecipient{"hello"}},
      {"no outputs", PayNetwork::Testnet, to, {1000, 0, {}}, pay_error::InsufficientFunds{}},
      {"short by one",
       PayNetwork::Testnet,
       to,
       {1000, 10, {utxo('a', 0, 500, 0, 0), utxo('b', 0, 509, 0, 1)}},
       pay_error::InsufficientFunds{}},
      {"need overflows",
       PayNetwork::Testnet,
       to,
       {UINT64_MAX, 1, {utxo('a', 0, UINT64_MAX, 0, 0)}},
       pay_error::InsufficientFunds{}},
      {"total overflows",
       PayNetwork::Testnet,
       to,
       {UINT64_MAX - 1, 0, {utxo('a', 0, UINT64_MAX - 2, 0, 0), utxo('b', 0, 5, 0, 0)}},
       pay_error::InsufficientFunds{}},
      {"mainnet after the balance test",
       PayNetwork::Mainnet,
       "tav1qtp5clz24d2mvkd56nc0rpwu5s2y8ust3ngn9ms",
       {1000, 0, {utxo('a', 0, 5000, 0, 0)}},
       pay_error::MainnetDisabled{}},
      {"mainnet without funds",
       PayNetwork::Mainnet,
       "tav1qtp5clz24d2mvkd56nc0rpwu5s2y8ust3ngn9ms",
       {1000, 0, {}},
       pay_error::InsufficientFunds{}},
  };
  // The sums must not wrap. UINT64_MAX + 1 would wrap to a need of 0 and let the payment through.
  // A total that overflows is refused as well, where clamping it to UINT64_MAX would have covered
  // the amount. In the "short by one" row 500 + 509 = 1009 faces a need of 1010.
  for (const auto& c : cases) {
    auto tx = build_transfer_tx(seed, c.network, c.recipient, c.request);
    ASSERT_FALSE(tx.has_value()) << c.name;
    EXPECT_EQ(tx.error(), c.error) << c.name << ": " << debug(tx.error());
  }
}

// Larger values come first, equal values go by ascending txid, and full ties keep their input
// order. The choice of inputs, and so the signed bytes, depends on this order.
TEST(PaymentOutputOrder, ValueThenTxidThenGivenOrder) {
  // 5, 9 (txid b…), 9 (txid a…): the nine with txid a, the other nine, then 5.
  const auto ordered =
      value_order({utxo('c', 0, 5, 0, 0), utxo('b', 0, 9, 0, 0), utxo('a', 0, 9, 0, 0)});
  EXPECT_EQ(ordered[0].txid[0], 'a');
  EXPECT_EQ(ordered[1].txid[0], 'b');
  EXPECT_EQ(ordered[2].value, 5u);
  // Equal value and txid keep the given order.
  const auto same = value_order({utxo('a', 3, 9, 0, 0), utxo('a', 1, 9, 0, 0)});
  // The vout does not break ties: 3 stays ahead of 1 because it was given first, so the sort has
  // to be stable.
  EXPECT_EQ(same[0].vout, 3u);
  // The owner's outputs first, each group in value order.
  const auto owner = owner_first_order({utxo('a', 0, 900, 0, 1), utxo('b', 0, 10, 0, 0),
                                        utxo('c', 0, 50, 0, 0), utxo('d', 0, 70, 1, 0)},
                                       0);
  std::string order;
  for (const auto& u : owner) order.push_back(u.txid[0]);
  // Owner index 0 means the receive chain: c (50) and b (10) lead, and then a (900) and d (70)
  // follow. Output d has index 0 too, but on the change chain, so it does not count as the
  // owner's.
  EXPECT_EQ(order, "cbad");
}

TEST(PaymentRecords, SignedTransactionsEqualTheOracle) {
  for (const auto& o : kRecordOracles) {
    SCOPED_TRACE(o.name);
    const auto utxos = std::vector{utxo('c', o.vout, o.owner_value, 0, 0)};
    const auto script = op_return(83);
    // 83 bytes of data need PUSHDATA1, so the script is 3 + 83 = 86 bytes. The expected fees rest
    // on this size.
    ASSERT_EQ(script.size(), 86u);
    // The arguments after the script are fee rate 1, change index 0 and the switch for transaction
    // version 3.
    const auto tx = MUST(build_registration_tx_with_version(test_seed(), PayNetwork::Testnet, utxos,
                                                            script, 1, 0, o.version3));
    EXPECT_EQ(tx.raw_hex, o.raw);
    EXPECT_EQ(tx.txid, o.txid);
    EXPECT_EQ(tx.fee, o.fee);
    EXPECT_EQ(tx.change, o.change);
    EXPECT_EQ(tx.has_change, o.change != 0);
  }
}

// Inputs are added until they cover the fee, which is script size + 68 per input + 51 with a
// change output, or + 20 without one, times the rate. Change below 294 goes to the fee.
TEST(PaymentRecords, FeesByInputCountRateAndLeastFee) {
  const auto seed = test_seed();
  const auto script = op_return(20);  // 22 bytes
  const struct {
    std::string name;
    std::vector<Utxo> utxos;
    uint64_t rate, least_fee;
    size_t inputs;
    uint64_t fee, change;
  } cases[] = {
      // One input: with change 22 + 68 + 51 = 141, without 22 + 68 + 20 = 110.
      {"one input with change", {utxo('a', 0, 141 + 294, 0, 0)}, 1, 0, 1, 141, 294},
      {"one input, change 293 goes to the fee",
       {utxo('a', 0, 141 + 293, 0, 0)},
       1,
       0,
       1,
       141 + 293,
       0},
      {"one input, just the fee without change", {utxo('a', 0, 110, 0, 0)}, 1, 0, 1, 110, 0},
      {"a second input when the first cannot pay",
       {utxo('a', 0, 109, 0, 0), utxo('b', 0, 100, 0, 0)},
       1,
       0,
       2,
       209,
       0},
      {"rate 0 is rate 1", {utxo('a', 0, 1000, 0, 0)}, 0, 0, 1, 141, 859},
      {"rate 3", {utxo('a', 0, 1000, 0, 0)}, 3, 0, 1, 423, 577},
      // 1000 − 800 leaves less than dust, so all of it is the fee.
      {"least fee replaces both formulas", {utxo('a', 0, 1000, 0, 0)}, 1, 800, 1, 1000, 0},
      {"least fee with change", {utxo('a', 0, 1000, 0, 0)}, 1, 300, 1, 300, 700},
  };
  // With two inputs the fee with change is 22 + 136 + 51 = 209, just the 109 + 100 available, so
  // nothing is left over. Rate 3 gives 3 × 141 = 423, and 1000 - 423 = 577 comes back as change.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordTxParams params;
    params.fee_rate = c.rate;
    params.least_fee = c.least_fee;
    // Differs from the input's index 0, so the check of the change script below can tell the two
    // addresses apart.
    params.change_index = 1;
    params.payload_budget = kHandleRevealBudget;
    const auto tx = MUST(build_op_return_tx(seed, PayNetwork::Regtest, c.utxos, script, params));
    const auto decoded = parsed(tx);
    EXPECT_EQ(decoded.inputs.size(), c.inputs);
    EXPECT_EQ(tx.fee, c.fee);
    EXPECT_EQ(tx.change, c.change);
    EXPECT_EQ(tx.change_index, 1u);
    // The record output comes first and carries no value; change, if there is any, follows it.
    EXPECT_EQ(decoded.outputs[0].value, 0u);
    EXPECT_EQ(decoded.outputs[0].script_pubkey, script);
    ASSERT_EQ(decoded.outputs.size(), c.change ? 2u : 1u);
    if (c.change) {
      EXPECT_EQ(decoded.outputs[1].script_pubkey, script_of(0, 1));
    }
  }
  // No owner index is set here, so an empty list is plain InsufficientFunds. The registration
  // builder reports OwnerAddressUnfunded for the same empty list.
  RecordTxParams params;
  EXPECT_EQ(build_op_return_tx(seed, PayNetwork::Testnet, {}, script, params).error(),
            PayError(pay_error::InsufficientFunds{}));
  // 109 is one satoshi below 110, the smallest fee for this script with one input and no change.
  EXPECT_EQ(build_op_return_tx(seed, PayNetwork::Testnet, std::vector{utxo('a', 0, 109, 0, 0)},
                               script, params)
                .error(),
            PayError(pay_error::InsufficientFunds{}));
}

// A registration must spend an output of the owner's address, receive index 0, however much lies
// elsewhere. The change chain at the same index does not count, as the 300 in the first row shows.
TEST(PaymentRecords, OwnerAddressMustBeFunded) {
  const auto seed = test_seed();
  const auto script = op_return(40);
  const std::string owner0(kKeys[0].testnet_address);
  const struct {
    std::string name;
    std::vector<Utxo> utxos;
    uint64_t total;
    size_t count;
  } cases[] = {
      {"outputs elsewhere", {utxo('a', 0, 1200, 0, 1), utxo('b', 0, 300, 1, 0)}, 1500, 2},
      {"no outputs", {}, 0, 0},
      {"saturating sum", {utxo('a', 0, UINT64_MAX, 0, 1), utxo('b', 0, 5, 0, 1)}, UINT64_MAX, 2},
  };
  // The error reports the sum and number of the outputs offered. That sum is clamped: UINT64_MAX +
  // 5 stays UINT64_MAX, where wrapping would report 4.
  for (const auto& c : cases) {
    auto tx =
        build_registration_tx_with_version(seed, PayNetwork::Testnet, c.utxos, script, 1, 0, false);
    ASSERT_FALSE(tx.has_value()) << c.name;
    EXPECT_EQ(tx.error(), PayError(pay_error::OwnerAddressUnfunded{0, owner0, c.total, c.count}))
        << c.name;
  }
  // With the owner funded, its output is spent first even when others are larger.
  const auto tx = MUST(build_registration_tx_with_version(
      seed, PayNetwork::Testnet, std::vector{utxo('a', 0, 90000, 0, 1), utxo('b', 0, 2000, 0, 0)},
      script, 1, 0, false));
  // The owner's 2000 already covers the fee of 42 + 68 + 51 = 161, so the 90000 is not touched.
  EXPECT_EQ(tx.spent, (std::vector<SpentOutput>{{std::string(64, 'b'), 0}}));
  // A handle reveal's owner may be another index.
  RecordTxParams reveal;
  // Now index 1 is the owner, and the large output on index 0 takes the place of the foreign one.
  reveal.owner_index = 1;
  reveal.payload_budget = kHandleRevealBudget;
  const auto revealed = MUST(build_op_return_tx(
      seed, PayNetwork::Testnet, std::vector{utxo('a', 0, 90000, 0, 0), utxo('b', 0, 2000, 0, 1)},
      script, reveal));
  EXPECT_EQ(revealed.spent, (std::vector<SpentOutput>{{std::string(64, 'b'), 0}}));
}

// Ordinary records may carry 83 bytes of data on this path. A body that begins with the tombstone
// header is judged by its own rule instead: 135 bytes pass although they exceed the budget, and 60
// bytes fail although they fit it.
TEST(PaymentRecords, BudgetsAndTombstoneLengths) {
  const auto seed = test_seed();
  // 100000 sat cover the fee of the longest script here, so no row can fail for lack of funds.
  const auto utxos = std::vector{utxo('a', 0, 100000, 0, 0)};
  // These seven bytes are the magic, the kind and the two-byte version. The length required
  // follows from the fields in the error text: 4 + 1 + 2 + 32 + 32 + 64 = 135.
  const base::Bytes header{'T', 'R', 'E', 'G', 0x03, 0x00, 0x01};
  const auto tombstone_text = [](size_t n) {
    return "invalid OP_RETURN script: TREG tombstone body is " + std::to_string(n) +
           " bytes; the chain's ParseSignedTombstone accepts EXACTLY 135 "
           "(MAGIC4|kind1|ver2|target32|pubkey32|sig64) and refuses every other length with "
           "bad-tombstone-auth — refusing to pay a fee for a tx consensus will reject";
  };
  const struct {
    std::string name;
    base::Bytes script;
    std::optional<std::string> error;  // display text; none: accepted
  } cases[] = {
      {"83-byte record", op_return(83), std::nullopt},
      {"84-byte record", op_return(84),
       "invalid OP_RETURN script: data length out of range: 84 bytes exceeds this path's 83-byte "
       "budget"},
      {"135-byte tombstone", op_return(135, header), std::nullopt},
      {"135 bytes without the header", op_return(135),
       "invalid OP_RETURN script: data length out of range: 135 bytes exceeds this path's "
       "83-byte budget"},
      {"100-byte tombstone", op_return(100, header), tombstone_text(100)},
      {"60-byte tombstone", op_return(60, header), tombstone_text(60)},
      {"another kind byte", op_return(60, base::Bytes{'T', 'R', 'E', 'G', 0x01, 0x00, 0x01}),
       std::nullopt},
      {"malformed script", base::Bytes{0x6a, 0x4d, 0x01, 0x00, 0xff},
       "invalid OP_RETURN script: expected a single data push"},
  };
  // A kind byte of 1 in place of 3 takes the 60-byte body out of the tombstone rule, so it passes
  // as an ordinary record.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx =
        build_registration_tx_with_version(seed, PayNetwork::Testnet, utxos, c.script, 1, 0, false);
    ASSERT_EQ(tx.has_value(), !c.error.has_value()) << (tx ? "" : display(tx.error()));
    if (c.error) {
      EXPECT_EQ(display(tx.error()), *c.error);
    } else {
      // The builder puts the caller's script into the output unchanged.
      EXPECT_EQ(parsed(*tx).outputs[0].script_pubkey, c.script);
    }
  }
}

// The payload must be one direct push or one PUSHDATA1 that ends exactly at the end of the script.
// The "two pushes" row fails because bytes remain after the first push. PUSHDATA1 is accepted for
// 10 bytes too, where a direct push would do, and an empty push is refused in both forms.
TEST(PaymentRecords, OpReturnPayloadForms) {
  const struct {
    std::string name;
    base::Bytes script;
    std::optional<std::string> error;
    // Stays 0 in the rows that expect an error, where it is not read.
    size_t length = 0;
  } cases[] = {
      {"empty", {}, "must start with OP_RETURN (0x6a)"},
      {"not OP_RETURN", {0x51, 0x01, 0x00}, "must start with OP_RETURN (0x6a)"},
      {"OP_RETURN alone", {0x6a}, "expected a single data push"},
      {"PUSHDATA1 without length", {0x6a, 0x4c}, "truncated PUSHDATA1"},
      {"PUSHDATA1 of 10", {0x6a, 0x4c, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, std::nullopt, 10},
      {"direct push of 75", op_return(75), std::nullopt, 75},
      {"PUSHDATA1 of 76", op_return(76), std::nullopt, 76},
      {"PUSHDATA2", {0x6a, 0x4d, 0x02, 0x00, 0xab, 0xcd}, "expected a single data push"},
      {"OP_0", {0x6a, 0x00}, "data length out of range"},
      {"two pushes", {0x6a, 0x01, 0xab, 0x01, 0xcd}, "data length out of range"},
      {"short push", {0x6a, 0x03, 0xab}, "data length out of range"},
      {"PUSHDATA1 of 0", {0x6a, 0x4c, 0x00}, "data length out of range"},
      {"OP_1 after OP_RETURN", {0x6a, 0x51}, "expected a single data push"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = op_return_payload(c.script);
    ASSERT_EQ(payload.has_value(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(payload.error(), PayError(pay_error::BadOpReturn{*c.error}));
    } else {
      EXPECT_EQ(payload->size(), c.length);
      // Both ends are the same address, so the payload is a view into the script and not a copy.
      // The script must outlive it.
      EXPECT_EQ(payload->data() + payload->size(), c.script.data() + c.script.size());
    }
  }
}

TEST(PaymentSigning, VersionsAndSignerErrors) {
  const auto seed = test_seed();
  const std::vector<segwit_tx::TxOut> outputs{{1000, script_of(0, 7)}};
  // Signs directly, without a builder choosing the inputs. Witness i belongs to output i of the
  // list, and the key comes from that output's chain and index.
  const auto witnesses = MUST(sign_p2wpkh_inputs_versioned(
      seed, PayNetwork::Testnet, std::vector{utxo('a', 0, 5000, 1, 0), utxo('b', 1, 700, 0, 1)},
      outputs, true));
  ASSERT_EQ(witnesses.size(), 2u);
  for (const auto& w : witnesses) {
    ASSERT_EQ(w.size(), 2u);
    // A DER signature with low S takes at most 72 bytes, and the sighash type adds one.
    EXPECT_LE(w[0].size(), 73u);
    // The last byte is the sighash type; 0x01 is SIGHASH_ALL, which commits to all inputs and
    // outputs.
    EXPECT_EQ(w[0].back(), 0x01);
  }
  // Fixture entry 2 is change index 0, matching the first output, and entry 1 is receive index 1,
  // matching the second.
  EXPECT_EQ(base::to_hex(witnesses[0][1]), kKeys[2].public_key);
  EXPECT_EQ(base::to_hex(witnesses[1][1]), kKeys[1].public_key);

  auto bad_txid = utxo('a', 0, 5000, 0, 0);
  bad_txid.txid = "xyz";
  auto not_p2wpkh = utxo('a', 0, 5000, 0, 0);
  // Begins like a version 1 witness program, so the sighash step refuses it before any signature
  // is made.
  not_p2wpkh.script = {0x51, 0x20};
  auto hardened = utxo('a', 0, 5000, 0, 0);
  // 0x80000000 is 2^31, the first hardened number, so it is the lowest index that must be refused.
  hardened.index = 0x80000000u;
  const struct {
    std::string name;
    Utxo spent;
    PayNetwork network;
    PayError error;
  } cases[] = {
      {"bad txid", bad_txid, PayNetwork::Testnet,
       pay_error::Derivation{"bad txid: txid must be 64 hex digits"}},
      {"not P2WPKH", not_p2wpkh, PayNetwork::Testnet,
       pay_error::Derivation{"bip143 sighash: spent script is not P2WPKH"}},
      {"mainnet", utxo('a', 0, 5000, 0, 0), PayNetwork::Mainnet, pay_error::MainnetDisabled{}},
      {"hardened index", hardened, PayNetwork::Testnet,
       pay_error::Derivation{"path: path step must be below 2^31"}},
  };
  // Each row breaks one thing in an otherwise good output or network. Failures of the txid,
  // sighash and path steps are told apart by the text inside the Derivation error.
  for (const auto& c : cases) {
    auto signed_inputs =
        sign_p2wpkh_inputs_versioned(seed, c.network, std::vector{c.spent}, outputs, false);
    ASSERT_FALSE(signed_inputs.has_value()) << c.name;
    EXPECT_EQ(signed_inputs.error(), c.error) << c.name << ": " << debug(signed_inputs.error());
  }
}

// A transaction spending receive #0 (input 0) and receive #1 (input 1), with its prevouts.
struct OwnershipFixture {
  SignedTx tx;
  // Entry i describes the output spent by input i, so the order has to follow the transaction's
  // inputs.
  std::vector<PrevOut> prevouts;
};

OwnershipFixture two_input_transfer() {
  SendRequest request{120000, 1000, {utxo('b', 0, 50000, 0, 1), utxo('a', 1, 100000, 0, 0)}};
  auto tx =
      MUST(build_transfer_tx(test_seed(), PayNetwork::Testnet, kKeys[3].testnet_address, request));
  // The builder sorts by value, so the 100000 on receive #0 is input 0 although the request lists
  // it second. Swapping these entries would pair the signatures with the wrong scripts and values.
  return {std::move(tx), {{script_of(0, 0), 100000}, {script_of(0, 1), 50000}}};
}

// The raw hex with input i's witness replaced.
std::string with_witness(const SignedTx& tx, size_t i, Witness witness) {
  // Edits a parsed copy, so the transaction passed in keeps its good witnesses.
  auto decoded = parsed(tx);
  decoded.inputs[i].witness = std::move(witness);
  return base::to_hex(segwit_tx::serialize(decoded));
}

// Control of an address is proved by an input that spends from it with a valid signature. The
// txid, the raw bytes, the number of prevouts and the network must fit as well, and a mismatch
// gives false, not an error.
TEST(PaymentOwnership, ProofOfAddressControl) {
  const auto f = two_input_transfer();
  const std::string a0(kKeys[0].testnet_address), a1(kKeys[1].testnet_address);
  const auto sig0 = parsed(f.tx).inputs[0].witness;
  const auto sig1 = parsed(f.tx).inputs[1].witness;
  auto other_type = sig0;
  // 0x81 is SIGHASH_ALL with ANYONECANPAY. The proof accepts plain SIGHASH_ALL, so this is refused
  // by its type byte.
  other_type[0].back() = 0x81;
  auto high_byte = sig0;
  // Removes the sighash type and leaves the bare DER signature.
  high_byte[0].pop_back();
  auto swapped_key = sig0;
  // The signature stays that of input 0, but the key beside it is the one for receive #1, which
  // does not hash to the script being spent.
  swapped_key[1] = sig1[1];
  auto uppercase = f.tx.txid;
  // The cast to unsigned char is needed because toupper is undefined for negative values. The row
  // that uses the result shows that the txid is compared as lower-case text.
  for (auto& c : uppercase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto one_short = std::vector<PrevOut>(f.prevouts.begin(), f.prevouts.begin() + 1);
  // Off by one satoshi. The BIP143 sighash includes the value of the spent output, so a wrong
  // value makes a good signature fail.
  const auto wrong_value = std::vector<PrevOut>{{script_of(0, 0), 100001}, f.prevouts[1]};

  // A raw transaction whose input 0 carries input 1's witness: its own txid, and input 1 still
  // proves #1.
  const auto swapped_raw = with_witness(f.tx, 0, sig1);
  const auto swapped_txid = f.tx.txid;  // witnesses do not change the txid

  const struct {
    std::string name;
    std::string txid, raw;
    std::vector<PrevOut> prevouts;
    std::string address;
    PayNetwork network;
    bool owned;
  } cases[] = {
      {"receive #0 signed", f.tx.txid, f.tx.raw_hex, f.prevouts, a0, PayNetwork::Testnet, true},
      {"receive #1 signed", f.tx.txid, f.tx.raw_hex, f.prevouts, a1, PayNetwork::Testnet, true},
      {"address not spent", f.tx.txid, f.tx.raw_hex, f.prevouts,
       std::string(kKeys[3].testnet_address), PayNetwork::Testnet, false},
      {"txid in upper case", uppercase, f.tx.raw_hex, f.prevouts, a0, PayNetwork::Testnet, false},
      {"prevouts one short", f.tx.txid, f.tx.raw_hex, one_short, a0, PayNetwork::Testnet, false},
      {"wrong prevout value", f.tx.txid, f.tx.raw_hex, wrong_value, a0, PayNetwork::Testnet, false},
      {"other network", f.tx.txid, f.tx.raw_hex, f.prevouts, a0, PayNetwork::Regtest, false},
      {"odd hex", f.tx.txid, f.tx.raw_hex + "0", f.prevouts, a0, PayNetwork::Testnet, false},
      {"trailing byte", f.tx.txid, f.tx.raw_hex + "00", f.prevouts, a0, PayNetwork::Testnet, false},
      {"other sighash type", f.tx.txid, with_witness(f.tx, 0, other_type), f.prevouts, a0,
       PayNetwork::Testnet, false},
      {"sighash byte missing", f.tx.txid, with_witness(f.tx, 0, high_byte), f.prevouts, a0,
       PayNetwork::Testnet, false},
      {"another input's key", f.tx.txid, with_witness(f.tx, 0, swapped_key), f.prevouts, a0,
       PayNetwork::Testnet, false},
      {"three witness items", f.tx.txid,
       with_witness(f.tx, 0, {sig0[0], sig0[1], base::Bytes{0x01}}), f.prevouts, a0,
       PayNetwork::Testnet, false},
      {"one bad input, one good", swapped_txid, swapped_raw, f.prevouts, a1, PayNetwork::Testnet,
       true},
      {"only a bad input", swapped_txid, swapped_raw, f.prevouts, a0, PayNetwork::Testnet, false},
  };
  // The two swapped rows use the same transaction: a1 is proved by the untouched input 1, while a0
  // fails because input 0 carries a witness for another key.
  for (const auto& c : cases)
    EXPECT_EQ(tx_input_owned_by_address(c.txid, c.raw, c.prevouts, c.address, c.network), c.owned)
        << c.name;
}

TEST(PaymentOwnership, AnyMatchingInputWithAValidSignatureSuffices) {
  // Two inputs on receive #0; the first carries a broken signature, the second a valid one.
  const auto seed = test_seed();
  // 60000 + 40000 equals the amount plus the fee, so there is no change. The value order keeps a
  // as input 0 and b as input 1, as the prevouts below assume.
  SendRequest request{99000, 1000, {utxo('a', 0, 60000, 0, 0), utxo('b', 0, 40000, 0, 0)}};
  const auto tx =
      MUST(build_transfer_tx(seed, PayNetwork::Testnet, kKeys[3].testnet_address, request));
  const std::vector<PrevOut> prevouts{{script_of(0, 0), 60000}, {script_of(0, 0), 40000}};
  auto broken = parsed(tx).inputs[0].witness;
  // Byte 10 lies inside the R value, so the DER framing and the type byte stay intact and the
  // failure comes from the signature check itself.
  broken[0][10] ^= 0x01;
  const auto one_broken = with_witness(tx, 0, broken);
  // A failed signature on a matching input must not end the search, since input 1 still proves the
  // address.
  EXPECT_TRUE(tx_input_owned_by_address(tx.txid, one_broken, prevouts, kKeys[0].testnet_address,
                                        PayNetwork::Testnet));
  auto both = parsed(tx);
  both.inputs[0].witness = broken;
  both.inputs[1].witness = broken;
  // With both witnesses broken nothing is left to prove control, so the result above was due to
  // the second input.
  EXPECT_FALSE(tx_input_owned_by_address(tx.txid, base::to_hex(segwit_tx::serialize(both)),
                                         prevouts, kKeys[0].testnet_address, PayNetwork::Testnet));
}

}  // namespace
}  // namespace messenger_onchain_pay
