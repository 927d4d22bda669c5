// Whether a broadcast transaction proves control of an address: some input spending the
// address's script carries a valid SIGHASH_ALL signature by the address's key. Pure function;
// any thread.
#pragma once

#include <span>
#include <string_view>

#include "messenger_onchain_pay/pay_network.h"
#include "messenger_onchain_pay/transactions.h"

namespace messenger_onchain_pay {

// `prevouts` holds the output spent by each input, in input order. The txid text must equal the
// transaction's own, lower case, byte for byte.
bool tx_input_owned_by_address(std::string_view txid, std::string_view raw_hex,
                               std::span<const PrevOut> prevouts, std::string_view address,
                               PayNetwork network);

}  // namespace messenger_onchain_pay
