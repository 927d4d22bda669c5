// The relay operator's chain records: the 78-byte "TREL" record that stakes a relay onto the
// roster or deregisters it, the single transactions that carry it, and the stake as a TRUC
// package of a parent and a fee-paying child that spends the parent's change. The records
// spend receive address #0 (the owner) first; keys are re-derived from the seed for every
// signature. Pure functions; nothing is broadcast here. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_onchain_pay/pay_error.h"
#include "messenger_onchain_pay/pay_network.h"
#include "messenger_onchain_pay/relay_stake/relay_tx_error.h"
#include "messenger_onchain_pay/transactions.h"

namespace messenger_onchain_pay::relay_stake {

using RelayId = std::array<uint8_t, kRelayIdBytes>;
using KeyHash = std::array<uint8_t, kPayoutKeyHashBytes>;

inline constexpr size_t kTrelRecordBytes = 78;
inline constexpr uint64_t kExtraOutputVbytes = 31;

enum class TrelKind : uint8_t { Stake = 1, Deregistration = 2 };

// HASH160 of the public key of receive address #0, the owner of the account's relays.
base::Result<KeyHash, PayError> owner_key_hash_for_seed(base::ByteView seed, PayNetwork network);

// "TREL", version 1, the kind, the relay id, the payout key hash and the owner key hash.
std::array<uint8_t, kTrelRecordBytes> trel_record(TrelKind kind, const RelayId& relay_id,
                                                  const KeyHash& payout_key_hash,
                                                  const KeyHash& owner_key_hash);

// The record, the stake (paid to the owner's own script) and change to receive address #0;
// the fee is `fee_rate` (at least 1) per estimated virtual byte, and change under the dust
// threshold is left to the fee. StakeBelowMinimum before anything else.
base::Result<SignedTx, RelayTxError> build_relay_stake_tx_with_version(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos, const RelayId& relay_id,
    const KeyHash& payout_key_hash, uint64_t stake, uint64_t minimum_stake, uint64_t fee_rate,
    bool version3);

// The deregistration record and change, without a stake output.
base::Result<SignedTx, RelayTxError> build_relay_dereg_tx_with_version(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos, const RelayId& relay_id,
    const KeyHash& payout_key_hash, uint64_t fee_rate, bool version3);

struct EnvelopePackage {
  SignedTx parent;  // the stake, paying `parent_fee` and always keeping change
  SignedTx child;   // spends the parent's change back to receive address #0, paying the rest
  uint64_t parent_vsize = 0;
  uint64_t child_vsize = 0;

  // The parent's raw hex, then the child's: the order a package is submitted in.
  std::vector<std::string> raw_hexes() const;
};

// The stake as a package. The child pays `fixed_child_fee` when given, else what the package
// at `child_fee_rate_per_kvb` atoms per 1000 vB (fractions rounded up) still lacks after the
// parent's fee. With `version3` both are TRUC transactions, and a parent over 10000 vB or a
// child over 1000 vB is refused before a node would refuse it.
base::Result<EnvelopePackage, RelayTxError> build_relay_stake_package_with_version(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos, const RelayId& relay_id,
    const KeyHash& payout_key_hash, uint64_t stake, uint64_t minimum_stake, uint64_t parent_fee,
    std::optional<uint64_t> fixed_child_fee, uint64_t child_fee_rate_per_kvb, bool version3);

// The BIP 141 virtual size of one raw transaction in hex.
base::Result<uint64_t, PayError> vsize_of_raw(std::string_view raw_hex);

}  // namespace messenger_onchain_pay::relay_stake
