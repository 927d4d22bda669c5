// The last check before a shielded payment is anchored at a payment server's height: the height
// the server claims must be the tip this profile proved from the accepted genesis, not below
// what the profile already verified, and a block height of 32 bits. A pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "messenger_onchain_pay/client/pay_answers.h"

namespace messenger_app::registration {

// The server's height as u32, when its claim (`chain_height`, else `best_height`) is its
// `best_height`, equals `proven` and is not below `known_floor`; otherwise a "D-537: " text.
base::Result<uint32_t, std::string> require_payment_header_height(
    const messenger_onchain_pay::client::PayServerInfo& info, std::optional<uint64_t> proven,
    std::optional<uint64_t> known_floor);

}  // namespace messenger_app::registration
