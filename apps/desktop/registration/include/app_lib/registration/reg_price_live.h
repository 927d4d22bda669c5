// The current registration prices of the two private tiers as the chain's network parameters set
// them, with the built-in fallback when no gateway gives live ones: what the registration screen
// and the wallet overview show. The read blocks its thread and holds no lock: callers read the
// gateway targets under their lock, release it, and take it again only to note the gateway.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "messenger_app/face/network_records.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/transport.h"

namespace app_lib {

inline constexpr std::string_view kPriceSourceLive = "live";
inline constexpr std::string_view kPriceSourceFallback = "fallback";

struct RegPriceLive {
  static constexpr std::string_view kJsonName = "RegPriceLive";
  uint64_t findability_sat = 0;  // tier 1, atoms
  uint64_t ghost_sat = 0;        // tier 2, atoms
  std::string source;            // kPriceSourceLive or kPriceSourceFallback

  template <class V>
  void fields(V& v) {
    v("findability_sat", findability_sat);
    v("ghost_sat", ghost_sat);
    v("source", source);
  }
  bool operator==(const RegPriceLive&) const = default;
};

// Live prices from parameters that say the chain is active, each held at its tier's ceiling;
// otherwise (no parameters, or inactive ones) the fallback of 2 and 4 coins; as `registration`
// prices them.
RegPriceLive reg_price_live_of(messenger_app::face::Registration& registration,
                               const messenger_app::face::NetworkParams* params);

struct LiveRegPriceRead {
  RegPriceLive prices;
  // The gateway whose parameters arrived, active or not; nothing when none answered.
  std::optional<std::string> answered_by;
};

// The network parameters with gateway failover over `targets`, read through the session's
// `registration`; a failed read is not an error,
// it gives the fallback prices.
LiveRegPriceRead read_live_reg_prices(messenger_app::face::Registration& registration,
                                      std::span<const std::string> targets,
                                      const messenger_app::face::TransportConfig& transport,
                                      std::stop_token stop = {});

}  // namespace app_lib
