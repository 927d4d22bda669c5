// The two sides of the profile's wallet as the overview shows them: the transparent side (the
// address derived from the payment seed and its balance, or why the balance is missing) and the
// shielded side, whose balance this build never scans. Pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"

namespace messenger_app::wallet {

inline constexpr std::string_view kShieldedScanUnavailable = "shielded-scan-unavailable";

struct WalletSides {
  std::optional<uint64_t> transparent_balance;  // atoms
  std::optional<uint64_t> shielded_balance;     // always absent
  std::string transparent_address;
  std::string transparent_error;  // empty when the balance is present
  std::string shielded_reason = std::string(kShieldedScanUnavailable);

  bool operator==(const WalletSides&) const = default;
};

// The balance in atoms, or the text saying why it could not be read.
using BalanceRead = std::variant<uint64_t, std::string>;

// The address of account 0, receive chain, index 0 on the labelled network (mainnet, testnet,
// devnet or regtest in any letter case) with the balance read. A label it does not know is
// refused rather than guessed; a derivation failure is the payment error's debug form.
base::Result<WalletSides, std::string> sides(base::ByteView payment_seed,
                                             std::string_view network_label,
                                             const BalanceRead& balance);

}  // namespace messenger_app::wallet
