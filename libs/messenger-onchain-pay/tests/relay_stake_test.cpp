/*
 * Checks the building and signing of relay stake and deregistration transactions, alone and as a
 * parent with a fee-paying child. Unspent outputs, a relay id and a payout hash go in; the signed
 * result is compared with stored raw transactions or parsed again to look at its outputs. The
 * stake goes back to the wallet's own receive address #0, which must also supply the first input.
 * Other tests walk the limits where change vanishes, funds run out or a size cap applies. The
 * helpers at the top are pure, so the tests share no changing state.
 */
#include "messenger_onchain_pay/relay_stake/relay_stake.h"

#include <gtest/gtest.h>

#include "account_fixture.h"
#include "base/encoding.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_onchain_pay/truc/truc_limit.h"
#include "segwit_tx/transaction.h"

namespace messenger_onchain_pay::relay_stake {
namespace {

using messenger_onchain_pay::testing::kKeys;
using messenger_onchain_pay::testing::script_of;
using messenger_onchain_pay::testing::test_seed;

// The txid is one hex digit repeated 64 times, so a test can tell inputs apart by their first
// character. The script is derived from the same chain and index that the output carries, which
// keeps the script and its signing key in step.
Utxo stake_utxo(char txid_digit, uint32_t vout, uint64_t value, uint32_t chain, uint32_t index) {
  return Utxo{std::string(64, txid_digit), vout, value, script_of(chain, index), chain, index};
}

RelayId relay_id() {
  RelayId id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = uint8_t(0x40 + i);
  return id;
}
KeyHash payout() {
  KeyHash hash{};
  hash.fill(0x22);
  return hash;
}

// Parses the serialized bytes again, so checks made through it see what would be sent and not the
// builder's own summary fields.
segwit_tx::Transaction decoded(const SignedTx& tx) {
  return MUST(segwit_tx::parse_transaction(MUST(base::from_hex(tx.raw_hex))));
}

// Wraps a payment error as the relay error that carries it, so expected values can be compared
// with what the relay builders return.
RelayTxError pay(PayError error) { return relay_tx_error::Pay{std::move(error)}; }

// The record of the test account's relay: "TREL" 01, the kind, relay id 40…5f, payout 22×20
// and the owner key hash of receive address #0.
constexpr std::string_view kStakeScriptHex =
    "6a4c4e5452454c0101404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f22222222"
    "2222222222222222222222222222222258698f89556ab6cb369a9e1e30bb9482887e4171";

// Signed by python3-electrum (R grinding off, so its nonces are plain RFC 6979) with the same
// keys, inputs and outputs.
struct TrelOracle {
  // Used as the trace label, so a failing row can be told from the others.
  std::string_view name;
  bool deregistration;
  std::vector<Utxo> utxos;
  // Atoms per virtual byte: the deregistration row has rate 2 and fee 400 for 200 vB.
  uint64_t fee_rate;
  bool version3;
  std::string_view raw, txid;
  // For a stake, input = 50000 + fee + change: 100000 - 50000 - 231 = 49769. A deregistration
  // locks up no stake, so 2000 - 400 = 1600.
  uint64_t fee, change;
};

// Where a row also offers an output of address #7, it is listed first and is larger or close in
// value, yet the raw transaction spends only the output of #0. This pins that the owner's output
// is taken first and that nothing more is added once it suffices.
const TrelOracle kTrelOracles[] = {
    {"stake from #0, with change",
     false,
     {stake_utxo('b', 0, 70000, 0, 7), stake_utxo('a', 1, 100000, 0, 0)},
     1,
     false,
     "02000000000101aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa0100000000ffff"
     "ffff030000000000000000516a4c4e5452454c0101404142434445464748494a4b4c4d4e4f505152535455565758"
     "595a5b5c5d5e5f222222222222222222222222222222222222222258698f89556ab6cb369a9e1e30bb9482887e41"
     "7150c300000000000016001458698f89556ab6cb369a9e1e30bb9482887e417169c200000000000016001458698f"
     "89556ab6cb369a9e1e30bb9482887e41710248304502210083db4ed012544d5a43969e0798e56bf33ad8b29fe294"
     "592422602fc0bb3c9c00022078689900c43281327367a07e3e20ee52aba7764c459cb0fa0ba15ef8c2ce61df0121"
     "0259d9d3f231d745f8351af0f24e93f5fc41a2fe9912c72e1b2456bb11504e655c00000000",
     "1c7409681f2cebefddffccbe836fc3723dc2dd107a7a23e0a6b26aa58fe8c3e7", 231, 49769},
    {"stake at version 3",
     false,
     {stake_utxo('a', 1, 100000, 0, 0)},
     1,
     true,
     "03000000000101aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa0100000000ffff"
     "ffff030000000000000000516a4c4e5452454c0101404142434445464748494a4b4c4d4e4f505152535455565758"
     "595a5b5c5d5e5f222222222222222222222222222222222222222258698f89556ab6cb369a9e1e30bb9482887e41"
     "7150c300000000000016001458698f89556ab6cb369a9e1e30bb9482887e417169c200000000000016001458698f"
     "89556ab6cb369a9e1e30bb9482887e417102483045022100a1fc1a363c2b3835df55db61fa4236e3dc573abb4621"
     "6f714f6cd6d29f0fe19102202212b8ea3dbed3cfd8fa23c83c24328ae118f929f1986ab606f7cb1c10b36e780121"
     "0259d9d3f231d745f8351af0f24e93f5fc41a2fe9912c72e1b2456bb11504e655c00000000",
     "36752e44e55aea0866c85b8071e3cac8cfa4e8ac82a06d36feeb046262bab81d", 231, 49769},
    {"deregistration at rate 2",
     true,
     {stake_utxo('b', 0, 90000, 0, 7), stake_utxo('a', 3, 2000, 0, 0)},
     2,
     false,
     "02000000000101aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa0300000000ffff"
     "ffff020000000000000000516a4c4e5452454c0102404142434445464748494a4b4c4d4e4f505152535455565758"
     "595a5b5c5d5e5f222222222222222222222222222222222222222258698f89556ab6cb369a9e1e30bb9482887e41"
     "71400600000000000016001458698f89556ab6cb369a9e1e30bb9482887e417102473044022030bda7ed8c913384"
     "177452a52f4f2c5f1ad9aa3ce6fb8998e3e65155ba598f68022053d80b675bcc1792ac2d7a595a9de43576e770eb"
     "287e9c88ad76e9741c97848001210259d9d3f231d745f8351af0f24e93f5fc41a2fe9912c72e1b2456bb11504e65"
     "5c00000000",
     "d61a2396c9122dcceb259d43241fd0bf1880776b370982d43abe7d33fa8027d3", 400, 1600},
};

base::Result<SignedTx, RelayTxError> build(const TrelOracle& o) {
  // A deregistration takes no stake amount and no minimum, so it has two outputs, record and
  // change, where a stake has three.
  if (o.deregistration)
    return build_relay_dereg_tx_with_version(test_seed(), PayNetwork::Testnet, o.utxos,
                                             relay_id(), payout(), o.fee_rate, o.version3);
  // The first 50000 is the stake, the second the network minimum it is checked against; equal
  // values are accepted.
  return build_relay_stake_tx_with_version(test_seed(), PayNetwork::Testnet, o.utxos, relay_id(),
                                           payout(), 50000, 50000, o.fee_rate, o.version3);
}

TEST(RelayStakeRecords, RecordLayoutAndOwner) {
  const auto owner = MUST(owner_key_hash_for_seed(test_seed(), PayNetwork::Testnet));
  EXPECT_EQ(base::to_hex(owner), kKeys[0].key_hash);
  const auto record = trel_record(TrelKind::Stake, relay_id(), payout(), owner);
  // 6a4c4e is OP_RETURN, OP_PUSHDATA1 and the length 0x4e = 78: 4 bytes of tag, 1 of version, 1 of
  // kind, 32 of relay id, 20 of payout hash and 20 of owner hash. trel_record returns only the 78
  // bytes, without this script header.
  EXPECT_EQ("6a4c4e" + base::to_hex(record), kStakeScriptHex);
  // Byte 5 is the kind, after the four tag bytes and the version byte.
  EXPECT_EQ(trel_record(TrelKind::Deregistration, relay_id(), payout(), owner)[5], 0x02);
  EXPECT_EQ(owner_key_hash_for_seed(test_seed(), PayNetwork::Mainnet).error(),
            PayError(pay_error::MainnetDisabled{}));
}

TEST(RelayStakeRecords, SignedTransactionsEqualTheOracle) {
  for (const auto& o : kTrelOracles) {
    SCOPED_TRACE(o.name);
    const auto tx = MUST(build(o));
    // Byte equality is possible because the signatures are deterministic. A different nonce would
    // change raw_hex but not the txid, which leaves out witness data, so a failure here with a
    // matching txid points at signing.
    EXPECT_EQ(tx.raw_hex, o.raw);
    EXPECT_EQ(tx.txid, o.txid);
    EXPECT_EQ(tx.fee, o.fee);
    EXPECT_EQ(tx.change, o.change);
    EXPECT_TRUE(tx.has_change);
    // This is not an output position, since output 0 is the record. The raw transactions show the
    // change paid to the key hash of address #0.
    EXPECT_EQ(tx.change_index, 0u);
    // Each byte takes two hex digits, so digit 17 is the low half of byte 8, the kind: three
    // script bytes, four of tag and one of version come before it. Changing it from 1 to 2 turns
    // the stake record into the deregistration record.
    EXPECT_EQ(base::to_hex(decoded(tx).outputs[0].script_pubkey), o.deregistration ?
              std::string(kStakeScriptHex).replace(17, 1, "2") : std::string(kStakeScriptHex));
  }
}

// In the third row #0 gives 30000 and the 40000 output is added: 70000 - 50000 - 299 = 19701. The
// fee grows from 231 to 299 because a second input adds 68 vB. The 900 output stays unspent
// although it belongs to #0.
TEST(RelayStakeRecords, ChangeAndInputChoice) {
  const auto seed = test_seed();
  const struct {
    std::string name;
    std::vector<Utxo> utxos;
    size_t inputs, outputs;
    uint64_t fee, change;
  } cases[] = {
      // With change the fee would be 231, leaving 169: under dust, so the fee is everything
      // beyond the stake (the fee without change is 200).
      {"leftover under dust goes to the fee", {stake_utxo('a', 0, 50400, 0, 0)}, 1, 2, 400, 0},
      {"exactly the fee without change", {stake_utxo('a', 0, 50200, 0, 0)}, 1, 2, 200, 0},
      // #0 cannot pay alone; the next is the largest of the rest, #0's own second output last.
      {"then the other outputs in value order",
       {stake_utxo('a', 0, 30000, 0, 0), stake_utxo('b', 0, 900, 0, 0),
        stake_utxo('c', 0, 40000, 1, 0)},
       2, 3, 299, 19701},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tx = MUST(build_relay_stake_tx_with_version(seed, PayNetwork::Testnet, c.utxos,
                                                           relay_id(), payout(), 50000, 50000, 1,
                                                           false));
    const auto d = decoded(tx);
    EXPECT_EQ(d.inputs.size(), c.inputs);
    // ASSERT, because the lines below index outputs[1].
    ASSERT_EQ(d.outputs.size(), c.outputs);
    EXPECT_EQ(d.outputs[1].value, 50000u);
    EXPECT_EQ(d.outputs[1].script_pubkey, script_of(0, 0));
    EXPECT_EQ(tx.fee, c.fee);
    EXPECT_EQ(tx.change, c.change);
    // In the last row the 40000 output 'c' is the larger one, but 'a' must still come first: only
    // the owner's output in front ties the transaction to its address.
    EXPECT_EQ(tx.spent[0].txid[0], 'a');
  }
}

TEST(RelayStakeRecords, Refusals) {
  const auto seed = test_seed();
  const std::string owner0(kKeys[0].testnet_address);
  // Neither output belongs to the owner: one is index 1 on chain 0, the other index 0 on chain 1,
  // and the owner is index 0 on chain 0. The expected error adds them up, 70000 + 5 = 70005 on 2
  // outputs.
  const std::vector<Utxo> elsewhere{stake_utxo('a', 0, 70000, 0, 1), stake_utxo('b', 0, 5, 1, 0)};
  const std::vector<Utxo> none;
  // The first row breaks three rules at once, a low stake, no outputs and Mainnet, and must report
  // the stake, so that check runs first. In the 'not enough' row 50199 is one atom below the 50200
  // that the neighbouring test accepts as stake plus fee.
  const struct {
    std::string name;
    std::vector<Utxo> utxos;
    uint64_t stake;
    PayNetwork network;
    RelayTxError error;
  } cases[] = {
      {"stake below the minimum, before anything", none, 49999, PayNetwork::Mainnet,
       relay_tx_error::StakeBelowMinimum{}},
      {"owner unfunded", elsewhere, 50000, PayNetwork::Testnet,
       pay(pay_error::OwnerAddressUnfunded{0, owner0, 70005, 2})},
      {"no outputs at all", none, 50000, PayNetwork::Testnet,
       pay(pay_error::OwnerAddressUnfunded{0, owner0, 0, 0})},
      {"not enough", {stake_utxo('a', 0, 50199, 0, 0)}, 50000, PayNetwork::Testnet,
       pay(pay_error::InsufficientFunds{})},
      {"mainnet", {stake_utxo('a', 0, 90000, 0, 0)}, 50000, PayNetwork::Mainnet,
       pay(pay_error::MainnetDisabled{})},
  };
  for (const auto& c : cases) {
    auto tx = build_relay_stake_tx_with_version(seed, c.network, c.utxos, relay_id(), payout(),
                                                c.stake, 50000, 1, false);
    ASSERT_FALSE(tx.has_value()) << c.name;
    EXPECT_EQ(tx.error(), c.error) << c.name << ": " << display(tx.error());
  }
  EXPECT_EQ(display(RelayTxError(relay_tx_error::StakeBelowMinimum{})),
            "stake amount is below the network minimum stake");
  EXPECT_EQ(display(pay(pay_error::InsufficientFunds{})),
            "insufficient funds for the registration fee");
  auto bad_txid = elsewhere;
  // The bad output sits on address #0 so that the owner check passes and the txid is what fails.
  // With a different index the error would be OwnerAddressUnfunded.
  bad_txid.push_back({"zz", 0, 90000, script_of(0, 0), 0, 0});
  // rfind with position 0 matches only at the start, so 0 means the text begins with this prefix.
  // What follows, the decoder's own reason, is left open.
  EXPECT_EQ(display(build_relay_dereg_tx_with_version(seed, PayNetwork::Testnet, bad_txid,
                                                      relay_id(), payout(), 1, false)
                        .error())
                .rfind("key/address derivation failed: bad txid: ", 0),
            0u);
}

// The package of the oracle: #0 holds 80 000, stake 50 000, parent fee 0, 1000 atoms per
// 1000 vB, both TRUC; the child pays 231 + 110 vB.
constexpr std::string_view kParentRaw =
    "03000000000101aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa0500000000ffff"
    "ffff030000000000000000516a4c4e5452454c0101404142434445464748494a4b4c4d4e4f505152535455565758"
    "595a5b5c5d5e5f222222222222222222222222222222222222222258698f89556ab6cb369a9e1e30bb9482887e41"
    "7150c300000000000016001458698f89556ab6cb369a9e1e30bb9482887e4171307500000000000016001458698f"
    "89556ab6cb369a9e1e30bb9482887e4171024830450221009cae5746bf07a5f56267b376aacf885507a22865fea6"
    "c7f12a6ffe643616ec1302200d49f3a4afbc2f07d33a26b96c3b06e8c3e6409e466b03cc49265840d49dc0a90121"
    "0259d9d3f231d745f8351af0f24e93f5fc41a2fe9912c72e1b2456bb11504e655c00000000";
constexpr std::string_view kParentTxid =
    "2b879a3b4c3673ba55a741a9a83eff493b8aa9f6aae23147cf586f7c6ebd9133";
// The child's one input is kParentTxid in reversed byte order with output number 2, the parent's
// change. Its one output is 0x73db = 29659, which is 30000 - 341.
constexpr std::string_view kChildRaw =
    "030000000001013391bd6e7c6f58cf4731e2aaf6a98a3b49ff3ea8a941a755ba73364c3b9a872b0200000000ffff"
    "ffff01db7300000000000016001458698f89556ab6cb369a9e1e30bb9482887e417102483045022100f0505fe4ab"
    "1baaa949afd1095988fe940f7885a3ae40d982240193fb1ca35b42022069dc275b429c2c8162f339265427dae7ba"
    "4654056f44dcbc92b946f57765ffcd01210259d9d3f231d745f8351af0f24e93f5fc41a2fe9912c72e1b2456bb11"
    "504e655c00000000";
constexpr std::string_view kChildTxid =
    "fd9f29e0c3f681a300e76e674efde719c8b354b2678779b355cb55ec3969073d";

// Fixes the stake and its minimum at 50000 and the package rate at 1000 atoms per 1000 vB, or one
// atom per vB. With nullopt the child fee is computed from the rate; a given number, even 0, is
// used as it stands.
base::Result<EnvelopePackage, RelayTxError> package(std::vector<Utxo> utxos, uint64_t parent_fee,
                                                    std::optional<uint64_t> fixed_child_fee,
                                                    bool version3) {
  return build_relay_stake_package_with_version(test_seed(), PayNetwork::Testnet, utxos,
                                                relay_id(), payout(), 50000, 50000, parent_fee,
                                                fixed_child_fee, 1000, version3);
}

TEST(RelayStakePackages, TrucPackageEqualsTheOracle) {
  const auto built = MUST(package({stake_utxo('a', 5, 80000, 0, 0)}, 0, std::nullopt, true));
  EXPECT_EQ(built.parent.raw_hex, kParentRaw);
  EXPECT_EQ(built.parent.txid, kParentTxid);
  EXPECT_EQ(built.parent.fee, 0u);
  EXPECT_EQ(built.parent.change, 30000u);
  EXPECT_EQ(built.child.raw_hex, kChildRaw);
  EXPECT_EQ(built.child.txid, kChildTxid);
  EXPECT_EQ(built.child.fee, 341u);
  EXPECT_FALSE(built.child.has_change);
  // Output 2 is the parent's change, after the record and the stake. The child must not touch
  // output 1, or it would spend the stake.
  EXPECT_EQ(built.child.spent, (std::vector<SpentOutput>{{std::string(kParentTxid), 2}}));
  EXPECT_EQ(built.parent_vsize, 231u);
  EXPECT_EQ(built.child_vsize, 110u);
  EXPECT_EQ(built.raw_hexes(), (std::vector<std::string>{std::string(kParentRaw),
                                                         std::string(kChildRaw)}));
  EXPECT_EQ(MUST(vsize_of_raw(kParentRaw)), 231u);
}

// The computed child fee is what the package still owes: 341 vB at one atom each, less the
// parent's fee, so 341 - 100 = 241. A parent fee of 500 is already above 341, and the child fee
// stops at 0 instead of going below zero.
TEST(RelayStakePackages, ChildFeeAndVersions) {
  const std::vector<Utxo> funded{stake_utxo('a', 5, 80000, 0, 0)};
  const struct {
    std::string name;
    uint64_t parent_fee;
    std::optional<uint64_t> fixed_child_fee;
    bool version3;
    uint64_t child_fee;
  } cases[] = {
      {"the child pays the whole package", 0, std::nullopt, true, 341},
      {"a parent fee counts toward the package", 100, std::nullopt, true, 241},
      {"a parent that paid more needs no child fee", 500, std::nullopt, false, 0},
      {"a fixed child fee", 0, 1234, false, 1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = MUST(package(funded, c.parent_fee, c.fixed_child_fee, c.version3));
    EXPECT_EQ(built.parent.fee, c.parent_fee);
    EXPECT_EQ(built.child.fee, c.child_fee);
    EXPECT_EQ(built.parent.change, 30000 - c.parent_fee);
    // Version 3 marks TRUC transactions. Parent and child must carry the same version, so both are
    // checked against one value.
    const uint32_t version = c.version3 ? 3 : 2;
    EXPECT_EQ(decoded(built.parent).version, version);
    EXPECT_EQ(decoded(built.child).version, version);
    // The child has a single output that takes what is left, for example 30000 - 0 - 1234 = 28766.
    EXPECT_EQ(decoded(built.child).outputs[0].value, 30000 - c.parent_fee - c.child_fee);
  }
}

TEST(RelayStakePackages, Refusals) {
  const RelayTxError insufficient = pay(pay_error::InsufficientFunds{});
  // 293 left after the stake: the parent cannot keep change.
  EXPECT_EQ(package({stake_utxo('a', 0, 50293, 0, 0)}, 0, std::nullopt, true).error(),
            insufficient);
  // 294 of change is less than the child's fee.
  EXPECT_EQ(package({stake_utxo('a', 0, 50294, 0, 0)}, 0, std::nullopt, true).error(),
            insufficient);
  // A child fee that leaves 293 or less, or more than the change.
  EXPECT_EQ(package({stake_utxo('a', 0, 80000, 0, 0)}, 0, 30000 - 293, false).error(),
            insufficient);
  // One atom more than the change of 30000. The amounts are unsigned, so subtracting without this
  // check would wrap round to a huge output value.
  EXPECT_EQ(package({stake_utxo('a', 0, 80000, 0, 0)}, 0, 30001, false).error(), insufficient);
  // The other side of the limit: exactly 294 is left for the child's output, and that is still
  // accepted.
  EXPECT_TRUE(package({stake_utxo('a', 0, 80000, 0, 0)}, 0, 30000 - 294, false));
  // Stake 1 against minimum 2, with no outputs at all: the package builder, like the single
  // transaction, reports the low stake before it looks at funds.
  EXPECT_EQ(build_relay_stake_package_with_version(test_seed(), PayNetwork::Testnet, {},
                                                   relay_id(), payout(), 1, 2, 0, std::nullopt,
                                                   1000, true)
                .error(),
            RelayTxError(relay_tx_error::StakeBelowMinimum{}));
}

TEST(RelayStakePackages, TrucParentOverTheLimitIsRefused) {
  // 300-atom outputs: the parent needs 169 inputs, well over 10000 vB; the child pays nothing.
  std::vector<Utxo> dust_heap;
  // 180 outputs of 300 make 54000, enough for the stake. At least 167 are needed to reach 50000,
  // and at about 68 vB per input that is over 11000 vB.
  for (uint32_t vout = 0; vout < 180; ++vout) dust_heap.push_back(stake_utxo('a', vout, 300, 0, 0));
  // The child fee is a fixed 0 and not nullopt. A computed fee would be over 11000 atoms, while
  // the heap leaves at most 4000 beyond the stake, so the package would fail for lack of funds
  // instead of size.
  const auto refused = package(dust_heap, 0, 0, true);
  ASSERT_FALSE(refused.has_value());
  const std::string text = display(refused.error());
  // The Russian text says that the transaction is larger than the cap of 10000 vB and the node
  // will reject it. Start and end are checked separately, which leaves the actual size in the
  // middle open.
  EXPECT_TRUE(text.starts_with("key/address derivation failed: TRUC: транзакция ")) << text;
  EXPECT_TRUE(text.ends_with(" vB больше потолка 10000 vB — узел отвергнет её")) << text;
  // The same package without TRUC has no such limit.
  const auto plain = MUST(package(dust_heap, 0, 0, false));
  EXPECT_GT(plain.parent_vsize, 10000u);
  // The arguments are kind, actual size and cap. For a child the text speaks of a descendant and
  // says that the node will reject the package, not just the transaction.
  EXPECT_EQ(truc::display({truc::TrucLimit::Kind::Child, 1200, 1000}),
            "TRUC: потомок 1200 vB больше потолка 1000 vB — узел отвергнет пакет");
}

// The first two rows fail as hex, one through an odd digit count and one through the letter g. The
// other two are good hex that does not parse: one has a byte left over after the transaction, the
// other ends after two bytes. The expected Russian texts say 'our own transaction is not in hex'
// and 'does not parse'.
TEST(RelayStakePackages, VirtualSizeOfRawTransactions) {
  const struct {
    std::string raw;
    std::string error;
  } cases[] = {
      {std::string(kChildRaw).substr(1), "собственная транзакция не в hex"},
      {"0g" + std::string(kChildRaw).substr(2), "собственная транзакция не в hex"},
      {std::string(kChildRaw) + "00", "собственная транзакция не разбирается: "},
      {"0200", "собственная транзакция не разбирается: "},
  };
  for (const auto& c : cases) {
    auto size = vsize_of_raw(c.raw);
    ASSERT_FALSE(size.has_value()) << c.raw;
    // get_if returns a pointer into the error held by size, so size has to be a named variable
    // that outlives it. A null pointer means a different kind of error, and the ASSERT below stops
    // before it is read.
    const auto* derivation = std::get_if<pay_error::Derivation>(&size.error());
    ASSERT_NE(derivation, nullptr);
    // Only the start is compared, because the parse messages go on with the parser's own reason
    // after the colon.
    EXPECT_TRUE(derivation->detail.starts_with(c.error)) << derivation->detail;
  }
  // The child has 82 bytes outside the witness and 110 of witness data with marker and flag. The
  // weight is 4 × 82 + 110 = 438, and a quarter of that, 109.5, is rounded up to 110.
  EXPECT_EQ(MUST(vsize_of_raw(kChildRaw)), 110u);
}

}  // namespace
}  // namespace messenger_onchain_pay::relay_stake
