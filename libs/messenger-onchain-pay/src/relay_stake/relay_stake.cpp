/*
 * Builds signed transactions that carry a TREL record: a stake, a deregistration, or a stake with
 * a child that pays the rest of the fee. The public builders make the record script and pass it to
 * build_trel_tx, which selects coins and signs; for a package, finish_package then spends the
 * parent's change. The owner key at chain 0, index 0 ties it together: the record names it, one of
 * its coins is always selected, and stake and change both return to it. Inner PayErrors are
 * wrapped as RelayTxError on the way out.
 */
#include "messenger_onchain_pay/relay_stake/relay_stake.h"

#include <algorithm>
#include <variant>

#include "base/encoding.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_onchain_pay/truc/truc_limit.h"
#include "messenger_registration/record.h"
#include "segwit_tx/transaction.h"

namespace messenger_onchain_pay::relay_stake {
namespace {

constexpr std::array<uint8_t, 4> kTrelTag = {'T', 'R', 'E', 'L'};
constexpr uint8_t kTrelVersion = 0x01;

// On overflow the sum sticks at the maximum, so a required amount becomes unreachably large
// instead of wrapping to a small one that the coins would seem to cover.
uint64_t sat_add(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}
uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// Carries a PayError inside the Pay alternative, so callers of the public builders handle one
// error type.
template <class T>
base::Result<T, RelayTxError> relay_result(base::Result<T, PayError> result) {
  if (!result) return base::fail(RelayTxError(relay_tx_error::Pay{std::move(result).error()}));
  return std::move(result).value();
}

base::Bytes p2wpkh_bytes(const P2wpkhScript& script) { return {script.begin(), script.end()}; }

// The TREL record of the account's owner, wrapped in its OP_RETURN script (always 81 bytes).
struct TrelScript {
  // Returned with the script so that stake_output pays the same owner that the record names.
  KeyHash owner;
  base::Bytes script;
};

base::Result<TrelScript, PayError> trel_script(base::ByteView seed, PayNetwork network,
                                               TrelKind kind, const RelayId& relay_id,
                                               const KeyHash& payout_key_hash) {
  const auto owner = TRY(owner_key_hash_for_seed(seed, network));
  return TrelScript{owner, messenger_registration::record::op_return_script(
                               trel_record(kind, relay_id, payout_key_hash, owner))};
}

// The stake is paid to the owner's own P2WPKH script.
segwit_tx::TxOut stake_output(const KeyHash& owner, uint64_t stake) {
  base::Bytes script{0x00, 0x14};
  script.insert(script.end(), owner.begin(), owner.end());
  return {stake, std::move(script)};
}

// How a TREL transaction pays its way: a size-based fee on its own, or a fixed parent fee
// inside a package, where the child pays the rest and the parent must keep change.
struct SingleFee {
  uint64_t rate;
};
struct PackageParentFee {
  uint64_t fee;
};
using TrelFee = std::variant<SingleFee, PackageParentFee>;

base::Result<SignedTx, PayError> build_trel_tx(base::ByteView seed, PayNetwork network,
                                               std::span<const Utxo> utxos,
                                               base::ByteView record_script,
                                               std::optional<segwit_tx::TxOut> extra,
                                               TrelFee fee_mode, bool version3) {
  // The owner's coins are known by the chain and index in the Utxo alone; the coin's script is not
  // compared.
  auto is_owner = [](const Utxo& u) { return u.chain == 0 && u.index == 0; };
  if (std::none_of(utxos.begin(), utxos.end(), is_owner)) {
    const auto owner = TRY(derive_address(seed, network, 0, 0));
    uint64_t total = 0;
    // This total only informs the caller, so it may saturate; the selection below fails on
    // overflow instead.
    for (const auto& u : utxos) total = sat_add(total, u.value);
    return base::fail(pay_error::OwnerAddressUnfunded{0, owner.text, total, utxos.size()});
  }
  // The first owner output, then every other output, each part in value order.
  auto ordered = value_order({utxos.begin(), utxos.end()});
  const auto first_owner = std::find_if(ordered.begin(), ordered.end(), is_owner);
  // Moves the owner's first coin to the front and shifts those before it by one: a, b, owner, c
  // becomes owner, a, b, c. Inputs are taken from the front, so this coin is spent whatever the
  // amounts are.
  std::rotate(ordered.begin(), first_owner, first_owner + 1);

  const uint64_t s = record_script.size();
  const uint64_t x = extra ? kExtraOutputVbytes : 0;
  const uint64_t extra_value = extra ? extra->value : 0;
  uint64_t total = 0;
  size_t taken = 0;
  std::optional<uint64_t> fee;
  uint64_t change = 0;
  // Takes one more coin per round until the fee is settled. The required amount is worked out
  // afresh each time, because in the size-based mode every input makes the transaction larger.
  while (!fee && taken < ordered.size()) {
    if (__builtin_add_overflow(total, ordered[taken].value, &total))
      return base::fail(pay_error::InsufficientFunds{});
    ++taken;
    if (const auto* single = std::get_if<SingleFee>(&fee_mode)) {
      // A rate of 0 is raised to 1, so the fee is never zero in this mode.
      const uint64_t rate = std::max<uint64_t>(single->rate, 1);
      const uint64_t base_vbytes = kInputVbytes * taken + s + kFixedVbytesWithoutChange + x;
      const uint64_t with_change = sat_mul(rate, base_vbytes + kExtraOutputVbytes);
      const uint64_t need_with_change = sat_add(extra_value, with_change);
      // Change is kept only if it reaches kDustThreshold after paying for its own output;
      // otherwise the whole rest becomes the fee. With an extra output of 10000, with_change at
      // 400 and a total of 10900, the change would be 500; if that is below the threshold, the fee
      // is 900.
      if (total >= need_with_change && total - need_with_change >= kDustThreshold) {
        fee = with_change;
        change = total - need_with_change;
      } else if (total >= sat_add(extra_value, sat_mul(rate, base_vbytes))) {
        fee = total - extra_value;
      }
    } else {
      const uint64_t need = sat_add(extra_value, std::get<PackageParentFee>(fee_mode).fee);
      // There is no way out without change here: the child needs an output to spend, so the loop
      // takes more coins until the change is large enough.
      if (total >= need && total - need >= kDustThreshold) {
        fee = std::get<PackageParentFee>(fee_mode).fee;
        change = total - need;
      }
    }
  }
  if (!fee) return base::fail(pay_error::InsufficientFunds{});

  const auto owner = TRY(derive_address(seed, network, 0, 0));
  // The record goes first with value 0, then the extra output, then the change. finish_package
  // relies on the change being last. What the outputs leave unspent is exactly the chosen fee:
  // total less extra value less change.
  std::vector<segwit_tx::TxOut> outputs{{0, {record_script.begin(), record_script.end()}}};
  if (extra) outputs.push_back(*extra);
  const bool has_change = change >= kDustThreshold;
  if (has_change) outputs.push_back({change, p2wpkh_bytes(owner.script)});

  auto tx = TRY(assemble_signed_tx(seed, network, std::span(ordered).first(taken),
                                   std::move(outputs), version3));
  tx.has_change = has_change;
  tx.change_index = 0;
  tx.change = has_change ? change : 0;
  return tx;
}

// The child: the one spent output back to its own script, at `value`.
base::Result<SignedTx, PayError> sign_child(base::ByteView seed, PayNetwork network,
                                            const Utxo& spent, uint64_t value, bool version3) {
  // One input and one output with the same script, so the child's size does not depend on how the
  // coins were selected for the parent.
  auto tx = TRY(assemble_signed_tx(seed, network, std::span(&spent, 1), {{value, spent.script}},
                                   version3));
  tx.has_change = false;
  tx.change_index = 0;
  tx.change = 0;
  // A value above the spent amount would wrap around in unsigned arithmetic, so it gives a fee of
  // 0.
  tx.fee = spent.value > value ? spent.value - value : 0;
  return tx;
}

PayError truc_refusal(truc::TrucLimit limit) {
  return pay_error::Derivation{truc::display(limit)};
}

// Signs the child twice. The fee depends on the child's size, so a trial at full value is measured
// first, and the real child is then signed with the fee taken off. The trial can stand in for it
// because an output amount takes 8 bytes whatever its value.
base::Result<EnvelopePackage, PayError> finish_package(base::ByteView seed, PayNetwork network,
                                                       SignedTx parent,
                                                       std::optional<uint64_t> fixed_child_fee,
                                                       uint64_t rate_per_kvb, bool version3) {
  const uint64_t parent_vsize = TRY(vsize_of_raw(parent.raw_hex));
  // Without change the child would have nothing to spend.
  if (!parent.has_change || parent.change < kDustThreshold)
    return base::fail(pay_error::InsufficientFunds{});
  // vsize_of_raw has read these bytes as one transaction already.
  const auto decoded =
      MUST(segwit_tx::parse_transaction(MUST(base::from_hex(parent.raw_hex))));
  // build_trel_tx appends the change after all other outputs, so it is the last one.
  const size_t change_vout = decoded.outputs.size() - 1;
  if (change_vout > UINT32_MAX)
    return base::fail(pay_error::Derivation{"у родителя слишком много выходов"});

  const auto owner = TRY(derive_address(seed, network, 0, 0));
  // The two zeros are the owner's chain and index, matching the script that received the change.
  const Utxo spent{parent.txid, uint32_t(change_vout), parent.change,
                   p2wpkh_bytes(owner.script), 0, 0};
  const auto trial = TRY(sign_child(seed, network, spent, spent.value, version3));
  const uint64_t trial_vsize = TRY(vsize_of_raw(trial.raw_hex));

  uint64_t child_fee = 0;
  if (fixed_child_fee) {
    child_fee = *fixed_child_fee;
  } else {
    // The rate is per 1000 vbytes and covers both transactions; the child pays what the parent has
    // not. At rate 1001 with sizes 250 and 110, weighted is 360360, which rounds up to 361; a
    // parent fee of 200 leaves 161. Rounding by the remainder, not by adding 999 first, cannot
    // overflow when weighted has saturated.
    const uint64_t weighted = sat_mul(rate_per_kvb, sat_add(parent_vsize, trial_vsize));
    const uint64_t package_fee = weighted / 1000 + (weighted % 1000 != 0 ? 1 : 0);
    child_fee = package_fee > parent.fee ? package_fee - parent.fee : 0;
  }
  // The first test guards the subtraction in the second, which would otherwise wrap.
  if (spent.value < child_fee || spent.value - child_fee < kDustThreshold)
    return base::fail(pay_error::InsufficientFunds{});

  auto child = TRY(sign_child(seed, network, spent, spent.value - child_fee, version3));
  const uint64_t child_vsize = TRY(vsize_of_raw(child.raw_hex));
  // The TRUC limits bind version 3 only and are checked against the measured sizes of the final
  // signed transactions. A size equal to its limit passes.
  if (version3) {
    if (parent_vsize > truc::kTrucTransactionLimitVbytes)
      return base::fail(truc_refusal({truc::TrucLimit::Kind::Transaction, parent_vsize,
                                      truc::kTrucTransactionLimitVbytes}));
    if (child_vsize > truc::kTrucChildLimitVbytes)
      return base::fail(
          truc_refusal({truc::TrucLimit::Kind::Child, child_vsize, truc::kTrucChildLimitVbytes}));
  }
  return EnvelopePackage{std::move(parent), std::move(child), parent_vsize, child_vsize};
}

}  // namespace

// Skips the two leading bytes of the P2WPKH script, OP_0 and the push length, and keeps the
// 20-byte hash.
base::Result<KeyHash, PayError> owner_key_hash_for_seed(base::ByteView seed, PayNetwork network) {
  const auto owner = TRY(derive_address(seed, network, 0, 0));
  KeyHash hash{};
  std::copy(owner.script.begin() + 2, owner.script.end(), hash.begin());
  return hash;
}

// The fields follow each other with no separators: tag in bytes 0 to 3, version in 4, kind in 5,
// the relay id from 6, then the payout hash and the owner hash. Changing a width or the order
// changes the format.
std::array<uint8_t, kTrelRecordBytes> trel_record(TrelKind kind, const RelayId& relay_id,
                                                  const KeyHash& payout_key_hash,
                                                  const KeyHash& owner_key_hash) {
  std::array<uint8_t, kTrelRecordBytes> record{};
  auto at = std::copy(kTrelTag.begin(), kTrelTag.end(), record.begin());
  *at++ = kTrelVersion;
  *at++ = static_cast<uint8_t>(kind);
  at = std::copy(relay_id.begin(), relay_id.end(), at);
  at = std::copy(payout_key_hash.begin(), payout_key_hash.end(), at);
  std::copy(owner_key_hash.begin(), owner_key_hash.end(), at);
  return record;
}

base::Result<SignedTx, RelayTxError> build_relay_stake_tx_with_version(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos, const RelayId& relay_id,
    const KeyHash& payout_key_hash, uint64_t stake, uint64_t minimum_stake, uint64_t fee_rate,
    bool version3) {
  // A stake equal to the minimum passes. This is checked before any key is derived.
  if (stake < minimum_stake) return base::fail(RelayTxError(relay_tx_error::StakeBelowMinimum{}));
  const auto trel = TRY(
      relay_result(trel_script(seed, network, TrelKind::Stake, relay_id, payout_key_hash)));
  return relay_result(build_trel_tx(seed, network, utxos, trel.script,
                                    stake_output(trel.owner, stake), SingleFee{fee_rate},
                                    version3));
}

// Differs from a stake in the record's kind and in having no extra output, so the value of the
// selected coins, less the fee, returns to the owner as change, or goes to the fee if it is too
// small to keep.
base::Result<SignedTx, RelayTxError> build_relay_dereg_tx_with_version(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos, const RelayId& relay_id,
    const KeyHash& payout_key_hash, uint64_t fee_rate, bool version3) {
  const auto trel = TRY(relay_result(
      trel_script(seed, network, TrelKind::Deregistration, relay_id, payout_key_hash)));
  return relay_result(build_trel_tx(seed, network, utxos, trel.script, std::nullopt,
                                    SingleFee{fee_rate}, version3));
}

base::Result<EnvelopePackage, RelayTxError> build_relay_stake_package_with_version(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos, const RelayId& relay_id,
    const KeyHash& payout_key_hash, uint64_t stake, uint64_t minimum_stake, uint64_t parent_fee,
    std::optional<uint64_t> fixed_child_fee, uint64_t child_fee_rate_per_kvb, bool version3) {
  if (stake < minimum_stake) return base::fail(RelayTxError(relay_tx_error::StakeBelowMinimum{}));
  const auto trel = TRY(
      relay_result(trel_script(seed, network, TrelKind::Stake, relay_id, payout_key_hash)));
  // The parent's fee is fixed in advance, so the package's fee rate is reached through the child
  // alone.
  auto parent = TRY(relay_result(build_trel_tx(seed, network, utxos, trel.script,
                                               stake_output(trel.owner, stake),
                                               PackageParentFee{parent_fee}, version3)));
  return relay_result(finish_package(seed, network, std::move(parent), fixed_child_fee,
                                     child_fee_rate_per_kvb, version3));
}

// The parent comes first because the child spends its output, and a node expects parents before
// children in a package.
std::vector<std::string> EnvelopePackage::raw_hexes() const {
  return {parent.raw_hex, child.raw_hex};
}

// Measures the serialised bytes, unlike build_trel_tx, which estimates the size from constants
// before anything is signed.
base::Result<uint64_t, PayError> vsize_of_raw(std::string_view raw_hex) {
  auto bytes = base::from_hex(raw_hex);
  if (!bytes) return base::fail(pay_error::Derivation{"собственная транзакция не в hex"});
  auto tx = segwit_tx::parse_transaction(*bytes);
  if (!tx)
    return base::fail(pay_error::Derivation{"собственная транзакция не разбирается: " +
                                            std::string(segwit_tx::display(tx.error()))});
  return uint64_t(segwit_tx::vsize(*tx));
}

}  // namespace messenger_onchain_pay::relay_stake
