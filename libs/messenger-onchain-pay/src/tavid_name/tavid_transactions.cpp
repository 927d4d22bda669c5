/*
 * Builds the two transactions that register a name: a commit that publishes a hash, then a reveal
 * that publishes the name and pays its price. The TavidCommit returned by the first step is the
 * input of the second and carries the name, nonce and owner index between them. In between, the
 * commit must confirm, its confirmation height must be filled in, and it must age by
 * kCommitMaturityBlocks. Both steps hand their script and a RecordTxParams to build_op_return_tx,
 * which picks the inputs and signs.
 */
#include "messenger_onchain_pay/tavid_name/tavid_transactions.h"

#include <limits>

#include "base/encoding.h"
#include "messenger_onchain_pay/tavid_name/name_rules.h"
#include "messenger_registration/record.h"

namespace messenger_onchain_pay::tavid_name {
namespace {

// Wraps a payment-layer error in tavid_error::Pay, so that TRY can pass it on from functions that
// return TavidError.
template <class T>
base::Result<T, TavidError> tavid_result(base::Result<T, PayError> result) {
  if (!result) return base::fail(TavidError(tavid_error::Pay{std::move(result).error()}));
  return std::move(result).value();
}

// current − confirmed as a signed count, clamped to 64 bits.
int64_t age_in_blocks(uint64_t current, uint64_t confirmed) {
  // The larger height decides which way to subtract, because an unsigned difference would wrap:
  // current 100 and confirmed 103 give -3, which counts as immature.
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (current >= confirmed) return int64_t(std::min(current - confirmed, kMax));
  return -int64_t(std::min(confirmed - current, kMax));
}

}  // namespace

base::Result<TavidCommit, TavidError> build_tavid_commit_tx_with_version(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos, std::string_view name,
    uint32_t owner_index, const Nonce& nonce, uint64_t fee_rate, uint32_t change_index,
    bool version3) {
  // The name is checked before a key is derived or a fee is spent on a commit that could not be
  // revealed.
  TRY(validate_name_for_registration(name));
  const auto owner = TRY(tavid_result(owner_key_hash(seed, network, owner_index)));
  const auto commitment = compute_name_commitment(name, owner, nonce);
  const auto script =
      messenger_registration::record::op_return_script(build_commit_op_return_body(commitment));
  RecordTxParams params;
  params.fee_rate = fee_rate;
  params.change_index = change_index;
  params.least_fee = 0;
  // With no owner index the inputs may come from any address, largest first.
  params.owner_index = std::nullopt;
  params.payload_budget = kHandleCommitBudget;
  params.version3 = version3;
  auto tx = TRY(tavid_result(build_op_return_tx(seed, network, utxos, script, params)));
  // The confirmation height starts empty, and the reveal is refused until it is set. The nonce
  // must be kept too: without it the reveal cannot reproduce the commitment.
  return TavidCommit{std::nullopt,     std::string(name), commitment,           nonce,
                     owner_index,      std::move(tx),     base::to_hex(script)};
}

base::Result<TavidCommit, TavidError> build_tavid_commit_tx(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos, std::string_view name,
    uint32_t owner_index, const Nonce& nonce, uint64_t fee_rate, uint32_t change_index) {
  return build_tavid_commit_tx_with_version(seed, network, utxos, name, owner_index, nonce,
                                            fee_rate, change_index, false);
}

base::Result<TavidReveal, TavidError> build_tavid_reveal_tx_with_version(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos,
    const TavidCommit& commit, uint64_t price, uint64_t current_height, uint64_t fee_rate,
    uint32_t change_index, bool version3) {
  // The cheap checks on the commit come first, so an early call fails before any key is derived.
  if (!commit.confirmation_height) return base::fail(tavid_error::CommitNotConfirmed{});
  const int64_t age = age_in_blocks(current_height, *commit.confirmation_height);
  if (age < int64_t(kCommitMaturityBlocks))
    return base::fail(tavid_error::CommitImmature{age, kCommitMaturityBlocks});
  TRY(validate_name_for_registration(commit.name));
  if (price == 0) return base::fail(tavid_error::NoPrice{});

  // The key hash is derived again, so seed and network must be those used for the commit, or the
  // revealed values hash to another commitment.
  const auto owner = TRY(tavid_result(owner_key_hash(seed, network, commit.owner_index)));
  const auto commitment = compute_name_commitment(commit.name, owner, commit.nonce);
  const auto script = messenger_registration::record::op_return_script(
      build_reveal_op_return_body(commit.name, owner, commit.nonce));
  RecordTxParams params;
  params.fee_rate = fee_rate;
  params.change_index = change_index;
  // The price is a floor under the miner fee and gets no output of its own: at price 5000, a
  // size-based fee of 300 is raised to 5000.
  params.least_fee = price;
  // This makes the first input spend from the owner's address; with no coin there the build fails
  // with OwnerAddressUnfunded.
  params.owner_index = commit.owner_index;
  params.payload_budget = kHandleRevealBudget;
  params.version3 = version3;
  auto tx = TRY(tavid_result(build_op_return_tx(seed, network, utxos, script, params)));
  return TavidReveal{std::move(tx), base::to_hex(script), commitment, price, owner};
}

base::Result<TavidReveal, TavidError> build_tavid_reveal_tx(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos,
    const TavidCommit& commit, uint64_t price, uint64_t current_height, uint64_t fee_rate,
    uint32_t change_index) {
  return build_tavid_reveal_tx_with_version(seed, network, utxos, commit, price, current_height,
                                            fee_rate, change_index, false);
}

}  // namespace messenger_onchain_pay::tavid_name
