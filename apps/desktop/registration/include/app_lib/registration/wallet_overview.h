// The wallet section's overview of the profile's payment account: the spendable balance read
// with gateway failover, the receive address and network, the current registration prices and
// the shielded side this build does not scan. An asynchronous command: it holds the network
// lease for its whole run and the AppState lock only for its local reads and for noting the
// gateway that answered, never across a gateway request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_lib/registration/reg_price_live.h"
#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kWalletKeyBasesDiffer =
    "кошелёк: адрес профиля и адрес из платёжного seed разошлись — отказ (две основы ключей)";
inline constexpr std::string_view kWalletKeyBase = "payment-seed";

struct WalletOverview {
  static constexpr std::string_view kJsonName = "WalletOverview";
  std::optional<uint64_t> balance_sat;  // atoms; null when it could not be read
  std::string balance_error;            // empty when the balance was read
  std::string receive_address;
  std::string network;
  std::optional<RegPriceLive> reg_price_live;  // null when no gateway is configured
  std::optional<uint64_t> private_balance_sat;
  std::string private_balance_reason;
  std::string key_base = std::string(kWalletKeyBase);

  template <class V>
  void fields(V& v) {
    v("balance_sat", balance_sat);
    v("balance_error", balance_error);
    v("receive_address", receive_address);
    v("network", network);
    v("reg_price_live", reg_price_live);
    v("private_balance_sat", private_balance_sat);
    v("private_balance_reason", private_balance_reason);
    v("key_base", key_base);
  }
  bool operator==(const WalletOverview&) const = default;
};

// "locked", the lease's refusal, the payment account's reading texts, the wallet sides' refusal
// or kWalletKeyBasesDiffer. A balance or price read that fails is part of the answer, not an
// error.
base::Result<WalletOverview, std::string> wallet_overview(AppState& state);

}  // namespace app_lib
