/*
 * Lets a payment proceed only at a height on which the server's two readings and the proven chain
 * agree, not below the known floor when one is given, and returns it as a 32-bit value.
 */
#include "messenger_app/chain_heights/payment_header_height.h"

#include <limits>

namespace messenger_app::registration {

base::Result<uint32_t, std::string> require_payment_header_height(
    const messenger_onchain_pay::client::PayServerInfo& info, std::optional<uint64_t> proven,
    std::optional<uint64_t> known_floor) {
  const uint64_t claimed = info.tip_height();
  if (!proven || claimed != info.best_height || *proven != claimed ||
      (known_floor && *proven < *known_floor)) {
    return base::fail(std::string(
        "D-537: высота шлюза не совпадает с проверенной цепью; синхронизируйте заголовки перед "
        "оплатой"));
  }
  // Checked after the agreement, so a mismatch is reported first, and before the cast, which would
  // turn 2^32 into 0.
  if (*proven > std::numeric_limits<uint32_t>::max()) {
    return base::fail(std::string("D-537: height exceeds consensus range"));
  }
  return static_cast<uint32_t>(*proven);
}

}  // namespace messenger_app::registration
