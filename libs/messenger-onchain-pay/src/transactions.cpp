/*
 * Selects coins for, builds and signs P2WPKH transactions, either a plain transfer or one that
 * carries an OP_RETURN record. The transfer takes its fee from the caller, while the record
 * builder computes it from rate and size and adds inputs until they cover it. Both then pass the
 * chosen coins and final outputs to assemble_signed_tx, which has the inputs signed, serializes
 * the result and reports txid and fee. Amounts are unsigned satoshis, so sums are checked for
 * overflow before anything is subtracted from them.
 */
#include "messenger_onchain_pay/transactions.h"

#include <algorithm>

#include "base/encoding.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "segwit_tx/ecdsa.h"
#include "segwit_tx/sighash.h"

namespace messenger_onchain_pay {
namespace {

constexpr uint8_t kOpReturn = 0x6a;
constexpr uint8_t kPushData1 = 0x4c;
constexpr uint8_t kSighashAllByte = 0x01;

// The header of a signed tombstone body: tag, kind 3, version 0x0001.
constexpr std::array<uint8_t, 7> kTombstoneHeader = {'T', 'R', 'E', 'G', 0x03, 0x00, 0x01};

PayError bad_op_return(std::string detail) { return pay_error::BadOpReturn{std::move(detail)}; }

// Setting the low bit turns version 2 into 3. The signer and the assembler both call this, because
// the signature hash covers the version.
uint32_t tx_version(bool version3) { return 2u | (version3 ? 1u : 0u); }

// rate × vbytes, saturating: a fee too large to count can never be paid.
uint64_t fee_for(uint64_t rate, uint64_t vbytes, uint64_t least_fee) {
  uint64_t fee = 0;
  if (__builtin_mul_overflow(rate, vbytes, &fee)) fee = UINT64_MAX;
  // With rate 2, 150 vbytes and a least fee of 1000, the result is 1000; with a least fee of 0 it
  // is 300.
  return std::max(fee, least_fee);
}

base::Bytes script_bytes(const P2wpkhScript& script) { return {script.begin(), script.end()}; }

}  // namespace

// Largest value first, then txid. Coins equal in both keep their incoming order because the sort
// is stable.
std::vector<Utxo> value_order(std::vector<Utxo> utxos) {
  std::stable_sort(utxos.begin(), utxos.end(), [](const Utxo& a, const Utxo& b) {
    if (a.value != b.value) return a.value > b.value;
    return a.txid < b.txid;
  });
  return utxos;
}

std::vector<Utxo> owner_first_order(std::vector<Utxo> utxos, uint32_t owner_index) {
  auto ordered = value_order(std::move(utxos));
  // The partition is stable, so the owner's coins come first and both groups stay sorted by value.
  // The first input is then the owner's largest coin.
  std::stable_partition(ordered.begin(), ordered.end(),
                        [&](const Utxo& u) { return u.chain == 0 && u.index == owner_index; });
  return ordered;
}

// The caller's fee is a minimum: a remainder too small for a change output is added to it.
base::Result<SignedTx, PayError> build_transfer_tx(base::ByteView seed, PayNetwork network,
                                                   std::string_view recipient,
                                                   const SendRequest& request) {
  const auto recipient_script = address_to_p2wpkh_spk(recipient, network);
  if (!recipient_script) return base::fail(pay_error::BadRecipient{std::string(recipient)});
  if (request.amount < kDustThreshold)
    return base::fail(pay_error::BadRecipient{"amount " + std::to_string(request.amount) +
                                              " sat is below the dust threshold " +
                                              std::to_string(kDustThreshold)});
  // An amount plus fee that does not fit in 64 bits can't be covered by any inputs, so it is
  // reported as insufficient funds.
  uint64_t need = 0;
  if (__builtin_add_overflow(request.amount, request.fee, &need))
    return base::fail(pay_error::InsufficientFunds{});

  std::vector<Utxo> chosen;
  uint64_t total = 0;
  // Takes the largest coins until they cover the need: for 700 from coins of 500, 400 and 300 it
  // takes the first two and leaves 200 over.
  for (auto& utxo : value_order(request.utxos)) {
    if (total >= need) break;
    if (__builtin_add_overflow(total, utxo.value, &total))
      return base::fail(pay_error::InsufficientFunds{});
    chosen.push_back(std::move(utxo));
  }
  if (total < need) return base::fail(pay_error::InsufficientFunds{});

  // Change goes back to address 0 of chain 0, which is why change_index is reported as 0 below.
  const auto change_address = TRY(derive_address(seed, network, 0, 0));
  const uint64_t change = total - need;
  std::vector<segwit_tx::TxOut> outputs{{request.amount, script_bytes(*recipient_script)}};
  // A remainder below the dust threshold gets no output. With amount 10000, fee 200 and inputs of
  // 10300, a remainder of 100 under the threshold makes the actual fee 300.
  const bool has_change = change >= kDustThreshold;
  if (has_change) outputs.push_back({change, script_bytes(change_address.script)});

  auto out = TRY(assemble_signed_tx(seed, network, chosen, std::move(outputs), false));
  out.has_change = has_change;
  out.change_index = 0;
  out.change = has_change ? change : 0;
  return out;
}

// Accepts OP_RETURN followed by exactly one non-empty push and returns a view of the pushed bytes.
// The view points into the script, which must outlive it.
base::Result<base::ByteView, PayError> op_return_payload(base::ByteView script) {
  if (script.empty() || script[0] != kOpReturn)
    return base::fail(bad_op_return("must start with OP_RETURN (0x6a)"));
  if (script.size() == 1) return base::fail(bad_op_return("expected a single data push"));
  const uint8_t opcode = script[1];
  // Counts the bytes between OP_RETURN and the data: one for a direct push, two for PUSHDATA1 with
  // its length byte.
  size_t header = 1;
  size_t length = 0;
  if (opcode == kPushData1) {
    if (script.size() < 3) return base::fail(bad_op_return("truncated PUSHDATA1"));
    header = 2;
    length = script[2];
  } else if (opcode <= 0x4b) {
    length = opcode;
  } else {
    return base::fail(bad_op_return("expected a single data push"));
  }
  // The exact size comparison rejects both a cut-off push and bytes after it. For 6a 03 and three
  // data bytes, 1 + 1 + 3 matches the size of 5.
  if (length == 0 || script.size() != 1 + header + length)
    return base::fail(bad_op_return("data length out of range"));
  return script.subspan(1 + header, length);
}

// Builds a transaction with the record as output 0, worth zero, and an optional change output
// after it. It keeps adding coins in order until they pay for the size they themselves cause.
base::Result<SignedTx, PayError> build_op_return_tx(base::ByteView seed, PayNetwork network,
                                                    std::span<const Utxo> utxos,
                                                    base::ByteView op_return_script,
                                                    const RecordTxParams& params) {
  const auto payload = TRY(op_return_payload(op_return_script));
  if (payload.size() > params.payload_budget)
    return base::fail(bad_op_return("data length out of range: " + std::to_string(payload.size()) +
                                    " bytes exceeds this path's " +
                                    std::to_string(params.payload_budget) + "-byte budget"));
  // A rate of 0 is treated as 1, so the size always counts towards the fee.
  const uint64_t rate = std::max<uint64_t>(params.fee_rate, 1);

  std::vector<Utxo> ordered(utxos.begin(), utxos.end());
  // With an owner index set, at least one coin must sit at that address on chain 0. This is
  // checked before selection, so the error can name the address to fund instead of just reporting
  // missing funds.
  if (params.owner_index) {
    const uint32_t owner = *params.owner_index;
    const bool funded = std::any_of(ordered.begin(), ordered.end(), [&](const Utxo& u) {
      return u.chain == 0 && u.index == owner;
    });
    if (!funded) {
      const auto owner_address = TRY(derive_address(seed, network, 0, owner));
      uint64_t elsewhere = 0;
      // The sum is only reported in the error, so it saturates instead of failing.
      for (const auto& u : ordered)
        if (__builtin_add_overflow(elsewhere, u.value, &elsewhere)) elsewhere = UINT64_MAX;
      return base::fail(
          pay_error::OwnerAddressUnfunded{owner, owner_address.text, elsewhere, ordered.size()});
    }
    ordered = owner_first_order(std::move(ordered), owner);
  } else {
    ordered = value_order(std::move(ordered));
  }

  const uint64_t script_length = op_return_script.size();
  uint64_t total = 0;
  size_t taken = 0;
  bool has_change = false;
  uint64_t fee = 0;
  bool enough = false;
  // An added input also raises the fee, so both fees are worked out again in each round. An empty
  // coin list skips the loop and ends as insufficient funds.
  while (taken < ordered.size() && !enough) {
    if (__builtin_add_overflow(total, ordered[taken].value, &total))
      return base::fail(pay_error::InsufficientFunds{});
    ++taken;
    const uint64_t inputs_vbytes = kInputVbytes * taken;
    const uint64_t with_change =
        fee_for(rate, script_length + inputs_vbytes + kFixedVbytesWithChange, params.least_fee);
    // Change is tried first and needs a remainder of at least the dust threshold. With total 500
    // and a fee of 300, the remaining 200 becomes change if it reaches the threshold; otherwise
    // the whole 500 goes as fee, provided it covers the smaller size without change.
    if (total >= with_change && total - with_change >= kDustThreshold) {
      has_change = true;
      fee = with_change;
      enough = true;
    } else if (total >= fee_for(rate, script_length + inputs_vbytes + kFixedVbytesWithoutChange,
                                params.least_fee)) {
      // The loop stops here even if another coin would have made change possible; the remainder is
      // given up as fee.
      fee = total;
      enough = true;
    }
  }
  if (!enough) return base::fail(pay_error::InsufficientFunds{});

  const auto change_address = TRY(derive_address(seed, network, 0, params.change_index));
  std::vector<segwit_tx::TxOut> outputs{
      {0, base::Bytes(op_return_script.begin(), op_return_script.end())}};
  const uint64_t change = has_change ? total - fee : 0;
  if (has_change) outputs.push_back({change, script_bytes(change_address.script)});

  // Only the coins counted in the loop are spent, and they keep their order, so an owner coin
  // stays the first input.
  auto out = TRY(assemble_signed_tx(seed, network, std::span(ordered).first(taken),
                                   std::move(outputs), params.version3));
  out.has_change = has_change;
  out.change_index = params.change_index;
  out.change = change;
  return out;
}

// Builds a record transaction that must spend from address 0 of chain 0, and picks the payload
// budget by the kind of record. A signed tombstone is recognised by its seven header bytes.
base::Result<SignedTx, PayError> build_registration_tx_with_version(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos,
    base::ByteView op_return_script, uint64_t fee_rate, uint32_t change_index, bool version3) {
  size_t budget = kRegistrationBudget;
  // A script that does not parse keeps the default budget; the builder reports its fault.
  if (auto payload = op_return_payload(op_return_script)) {
    const bool tombstone =
        payload->size() >= kTombstoneHeader.size() &&
        std::equal(kTombstoneHeader.begin(), kTombstoneHeader.end(), payload->begin());
    // The budget is just an upper limit, so a tombstone that is too short would get past the
    // builder; the exact length is therefore checked here. The layout in the message adds up to 4
    // + 1 + 2 + 32 + 32 + 64 = 135 bytes.
    if (tombstone && payload->size() != kSignedTombstoneBudget)
      return base::fail(bad_op_return(
          "TREG tombstone body is " + std::to_string(payload->size()) +
          " bytes; the chain's ParseSignedTombstone accepts EXACTLY " +
          std::to_string(kSignedTombstoneBudget) +
          " (MAGIC4|kind1|ver2|target32|pubkey32|sig64) and refuses every other length with "
          "bad-tombstone-auth — refusing to pay a fee for a tx consensus will reject"));
    if (tombstone) budget = kSignedTombstoneBudget;
  }
  RecordTxParams params;
  params.fee_rate = fee_rate;
  params.change_index = change_index;
  params.least_fee = 0;
  params.owner_index = 0;
  params.payload_budget = budget;
  params.version3 = version3;
  return build_op_return_tx(seed, network, utxos, op_return_script, params);
}

// Returns one witness per spent coin, in the same order. The outputs must be final, because the
// signatures cover them.
base::Result<std::vector<Witness>, PayError> sign_p2wpkh_inputs_versioned(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> spent,
    std::span<const segwit_tx::TxOut> outputs, bool version3) {
  segwit_tx::Transaction tx;
  tx.version = tx_version(version3);
  // All inputs are added before the first signature, since each signature hash covers the complete
  // list of outpoints.
  for (const auto& utxo : spent) {
    auto txid = segwit_tx::parse_display_hash(utxo.txid);
    if (!txid)
      return base::fail(
          pay_error::Derivation{"bad txid: " + std::string(segwit_tx::display(txid.error()))});
    segwit_tx::TxIn in;
    in.prevout = {*txid, utxo.vout};
    tx.inputs.push_back(std::move(in));
  }
  tx.outputs.assign(outputs.begin(), outputs.end());

  std::vector<Witness> witnesses;
  for (size_t i = 0; i < spent.size(); ++i) {
    const auto key = TRY(derive_xpriv(seed, network, spent[i].chain, spent[i].index));
    // The BIP143 hash includes the coin's script and value, so a wrong value or a key index that
    // does not match the script gives a signature that nodes reject.
    auto digest = segwit_tx::p2wpkh_sighash(tx, i, spent[i].script, spent[i].value);
    if (!digest)
      return base::fail(pay_error::Derivation{"bip143 sighash: " +
                                              std::string(segwit_tx::display(digest.error()))});
    auto signature = segwit_tx::ecdsa_sign_der(key.key, *digest);
    if (!signature) return base::fail(pay_error::Derivation{"sign: invalid private key"});
    // The hash type byte follows the DER signature in the witness and must agree with the type
    // that was signed.
    signature->push_back(kSighashAllByte);
    const auto public_key = bip32::public_key(key.key);
    witnesses.push_back({std::move(*signature), base::Bytes(public_key.begin(), public_key.end())});
  }
  return witnesses;
}

base::Result<SignedTx, PayError> assemble_signed_tx(base::ByteView seed, PayNetwork network,
                                                    std::span<const Utxo> chosen,
                                                    std::vector<segwit_tx::TxOut> outputs,
                                                    bool version3) {
  // The signer builds its own unsigned copy of the transaction. The one below must repeat its
  // version, input order and outputs exactly, or the signatures do not match.
  auto witnesses = TRY(sign_p2wpkh_inputs_versioned(seed, network, chosen, outputs, version3));
  segwit_tx::Transaction tx;
  tx.version = tx_version(version3);
  SignedTx out;
  uint64_t total_in = 0;
  for (size_t i = 0; i < chosen.size(); ++i) {
    segwit_tx::TxIn in;
    // Parsed once already by the signer.
    in.prevout.txid = MUST(segwit_tx::parse_display_hash(chosen[i].txid));
    in.prevout.vout = chosen[i].vout;
    in.witness = std::move(witnesses[i]);
    tx.inputs.push_back(std::move(in));
    out.spent.push_back({chosen[i].txid, chosen[i].vout});
    total_in += chosen[i].value;
  }
  uint64_t total_out = 0;
  // Must run before the outputs are moved into the transaction.
  for (const auto& o : outputs) total_out += o.value;
  tx.outputs = std::move(outputs);
  out.raw_hex = base::to_hex(segwit_tx::serialize(tx));
  out.txid = segwit_tx::display_hex(segwit_tx::txid(tx));
  // The fee is whatever the outputs leave over, including remainders too small for change. The
  // outputs must not exceed the inputs, or the subtraction wraps; both builders above ensure this.
  out.fee = total_in - total_out;
  return out;
}

}  // namespace messenger_onchain_pay
