// The transactions the payment account pays: transfers to another P2WPKH address and
// transactions carrying one OP_RETURN record, with the rules of output choice, dust, change,
// fees, record budgets and versions, and the shared P2WPKH signer. Keys are re-derived from the
// seed for each input and wiped after use. Pure functions; nothing is broadcast here. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_onchain_pay/pay_error.h"
#include "messenger_onchain_pay/pay_network.h"
#include "segwit_tx/transaction.h"

namespace messenger_onchain_pay {

inline constexpr uint64_t kDustThreshold = 294;
inline constexpr uint64_t kInputVbytes = 68;
inline constexpr uint64_t kFixedVbytesWithChange = 51;
inline constexpr uint64_t kFixedVbytesWithoutChange = 20;
inline constexpr size_t kRegistrationBudget = 83;
inline constexpr size_t kSignedTombstoneBudget = 135;
inline constexpr size_t kHandleCommitBudget = 83;
inline constexpr size_t kHandleRevealBudget = 92;

// One spendable output of the account, as fetched for the address at (chain, index). The
// builders trust that pairing: they sign with that key and hash with this script and value.
struct Utxo {
  std::string txid;  // 64 hex digits, display order
  uint32_t vout = 0;
  uint64_t value = 0;
  base::Bytes script;
  uint32_t chain = 0;
  uint32_t index = 0;
};

struct SpentOutput {
  std::string txid;  // as supplied
  uint32_t vout = 0;
  bool operator==(const SpentOutput&) const = default;
};

struct SignedTx {
  std::string raw_hex;  // with witnesses, lower case
  std::string txid;     // display order, lower case
  std::vector<SpentOutput> spent;
  bool has_change = false;
  uint32_t change_index = 0;
  uint64_t fee = 0;
  uint64_t change = 0;
};

// The output an input spends, for the ownership test.
struct PrevOut {
  base::Bytes script;
  uint64_t value = 0;
};

struct SendRequest {
  uint64_t amount = 0;
  uint64_t fee = 0;  // absolute
  std::vector<Utxo> utxos;
};

// The parameters of a record transaction that differ by calling path.
struct RecordTxParams {
  uint64_t fee_rate = 1;  // atoms per virtual byte; 0 is raised to 1
  uint32_t change_index = 0;
  uint64_t least_fee = 0;
  std::optional<uint32_t> owner_index;  // receive index whose outputs must be spent first
  size_t payload_budget = kRegistrationBudget;
  bool version3 = false;
};

// Largest value first; equal values by txid text ascending; otherwise the given order.
std::vector<Utxo> value_order(std::vector<Utxo> utxos);
// The value order with the outputs of receive address #owner_index moved, stably, to the front.
std::vector<Utxo> owner_first_order(std::vector<Utxo> utxos, uint32_t owner_index);

base::Result<SignedTx, PayError> build_transfer_tx(base::ByteView seed, PayNetwork network,
                                                   std::string_view recipient,
                                                   const SendRequest& request);

// The data of a script that is OP_RETURN followed by exactly one push; a view into the script.
base::Result<base::ByteView, PayError> op_return_payload(base::ByteView script);

base::Result<SignedTx, PayError> build_op_return_tx(base::ByteView seed, PayNetwork network,
                                                    std::span<const Utxo> utxos,
                                                    base::ByteView op_return_script,
                                                    const RecordTxParams& params);

// A registration record (83-byte budget) or a signed tombstone (exactly 135 bytes), spending
// receive address #0 first.
base::Result<SignedTx, PayError> build_registration_tx_with_version(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> utxos,
    base::ByteView op_return_script, uint64_t fee_rate, uint32_t change_index, bool version3);

using Witness = std::vector<base::Bytes>;

// One witness per spent output, in input order, for the transaction with exactly these inputs
// (sequence 0xFFFFFFFF, empty signature scripts), these outputs, version 2 or 3 and lock time 0.
base::Result<std::vector<Witness>, PayError> sign_p2wpkh_inputs_versioned(
    base::ByteView seed, PayNetwork network, std::span<const Utxo> spent,
    std::span<const segwit_tx::TxOut> outputs, bool version3);

// The signed transaction that spends `chosen` (in that order) into `outputs`, with its txid,
// spent outpoints and fee; the change fields are left for the caller to fill.
base::Result<SignedTx, PayError> assemble_signed_tx(base::ByteView seed, PayNetwork network,
                                                    std::span<const Utxo> chosen,
                                                    std::vector<segwit_tx::TxOut> outputs,
                                                    bool version3);

}  // namespace messenger_onchain_pay
