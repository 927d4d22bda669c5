// The network of the payment account, with its address prefix and its display name. Pure
// values; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace messenger_onchain_pay {

// The developer network is Regtest.
enum class PayNetwork : uint8_t { Mainnet = 0, Testnet = 1, Regtest = 2 };

// "tav", "ttav", "tavrt": the prefix of transparent (P2WPKH) addresses.
std::string_view address_prefix(PayNetwork network);
// "mainnet", "testnet", "regtest": the name shown in refusals.
std::string_view display_name(PayNetwork network);

}  // namespace messenger_onchain_pay
