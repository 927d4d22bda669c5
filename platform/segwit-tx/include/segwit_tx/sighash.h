// The signature hash of a version-0 witness input: the transaction digest that its signature
// commits to, with every hash type of the base rules. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "segwit_tx/transaction.h"

namespace segwit_tx {

inline constexpr uint32_t kSighashAll = 0x01;
inline constexpr uint32_t kSighashNone = 0x02;
inline constexpr uint32_t kSighashSingle = 0x03;
inline constexpr uint32_t kSighashAnyoneCanPay = 0x80;

// The digest of input `input` spending an output of `value` under `script_code`.
base::Result<Hash256, Error> witness_v0_sighash(const Transaction& tx, size_t input,
                                                base::ByteView script_code, uint64_t value,
                                                uint32_t sighash_type);

// The same for an output whose script is P2WPKH (0x00 0x14 ‖ 20-byte key hash); its script
// code is the pay-to-key-hash script of that hash.
base::Result<Hash256, Error> p2wpkh_sighash(const Transaction& tx, size_t input,
                                            base::ByteView spent_script, uint64_t value,
                                            uint32_t sighash_type = kSighashAll);

}  // namespace segwit_tx
