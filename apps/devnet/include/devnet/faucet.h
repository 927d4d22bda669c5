// The developer network's faucet: a payment seed kept in its directory ("faucet.seed", made at
// the first start), whose first receive address the genesis block pays, and the payment that
// `tavrin-devnet fund` makes from it through the devnet's own payment gateway, as any wallet
// pays. One thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "segwit_tx/transaction.h"

namespace devnet {

// What the genesis pays the faucet: kFaucetOutputs outputs of kFaucetOutputAtoms each, so that
// payments in one block need not wait for each other's change.
inline constexpr size_t kFaucetOutputs = 100;
inline constexpr uint64_t kFaucetOutputAtoms = 1000ull * 100'000'000ull;

// The genesis outputs paying the faucet of the seed in `dir` (made when missing).
base::Result<std::vector<segwit_tx::TxOut>, std::string> faucet_genesis_outputs(
    const std::filesystem::path& dir);

// Pays `atoms` to `address` from the faucet of `dir` through the payment gateway at
// `pay_gateway`; the txid (display order) of the payment, which the next block mines.
base::Result<std::string, std::string> fund(const std::filesystem::path& dir,
                                            const std::string& pay_gateway,
                                            const std::string& address, uint64_t atoms);

}  // namespace devnet
