// The two transactions that claim a TavID handle: the commit, paid from any of the account's
// outputs, and, once the commit is 6 blocks deep, the reveal, which spends an output of the
// owner's receive address and pays the name's price as its fee. Pure functions; the caller
// keeps the commit (its nonce above all) between the two and broadcasts both. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_onchain_pay/pay_network.h"
#include "messenger_onchain_pay/tavid_name/tavid_error.h"
#include "messenger_onchain_pay/tavid_name/tavid_records.h"
#include "messenger_onchain_pay/transactions.h"

namespace messenger_onchain_pay::tavid_name {

inline constexpr uint64_t kCommitMaturityBlocks = 6;

struct TavidCommit {
  std::optional<uint64_t> confirmation_height;  // absent when built; set by the caller
  std::string name;
  Commitment commitment{};
  Nonce nonce{};
  uint32_t owner_index = 0;
  SignedTx tx;
  std::string script_hex;  // the record script, lower case
};

struct TavidReveal {
  SignedTx tx;
  std::string script_hex;
  Commitment commitment{};  // recomputed from the name, the owner key hash and the nonce
  uint64_t price = 0;
  KeyHash owner_key_hash{};
};

base::Result<TavidCommit, TavidError> build_tavid_commit_tx_with_version(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos, std::string_view name,
    uint32_t owner_index, const Nonce& nonce, uint64_t fee_rate, uint32_t change_index,
    bool version3);
base::Result<TavidCommit, TavidError> build_tavid_commit_tx(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos, std::string_view name,
    uint32_t owner_index, const Nonce& nonce, uint64_t fee_rate, uint32_t change_index);

// The fee is at least `price`; more when the size-based fee is larger.
base::Result<TavidReveal, TavidError> build_tavid_reveal_tx_with_version(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos,
    const TavidCommit& commit, uint64_t price, uint64_t current_height, uint64_t fee_rate,
    uint32_t change_index, bool version3);
base::Result<TavidReveal, TavidError> build_tavid_reveal_tx(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos,
    const TavidCommit& commit, uint64_t price, uint64_t current_height, uint64_t fee_rate,
    uint32_t change_index);

}  // namespace messenger_onchain_pay::tavid_name
