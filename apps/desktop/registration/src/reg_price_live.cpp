/*
 * Gives the registration prices to show, from a gateway's network parameters when these are active
 * and from fixed fallbacks otherwise. A failed read still yields prices, and their source field
 * tells the two cases apart.
 */
#include "app_lib/registration/reg_price_live.h"

namespace app_lib {
namespace {

using messenger_app::face::PriceTier;

// Counted in coins, while the live fees are in the `_sat` unit; capped_price_atoms takes both and
// uses its own ceiling.
constexpr uint64_t kFindabilityFallbackCoins = 2;
constexpr uint64_t kGhostFallbackCoins = 4;

}  // namespace

// A live price above the ceiling is shown as the ceiling: what a registration would pay at most.
RegPriceLive reg_price_live_of(messenger_app::face::Registration& registration,
                               const messenger_app::face::NetworkParams* params) {
  // Null parameters and inactive ones are treated alike: neither fee is passed on, and the source
  // reads as fallback.
  bool live = params != nullptr && params->active;
  return RegPriceLive{
      .findability_sat = registration.capped_price_atoms(
          PriceTier::Findability, live ? std::optional(params->min_fee_find_sat) : std::nullopt,
          kFindabilityFallbackCoins),
      .ghost_sat = registration.capped_price_atoms(
          PriceTier::Ghost, live ? std::optional(params->min_fee_ghost_sat) : std::nullopt,
          kGhostFallbackCoins),
      .source = std::string(live ? kPriceSourceLive : kPriceSourceFallback),
  };
}

LiveRegPriceRead read_live_reg_prices(messenger_app::face::Registration& registration,
                                      std::span<const std::string> targets,
                                      const messenger_app::face::TransportConfig& transport,
                                      std::stop_token stop) {
  auto params = registration.network_params_failover(targets, transport, stop);
  // No gateway answered, so there is none to note. An answer with inactive parameters also gives
  // fallback prices, but below it still names its gateway.
  if (!params)
    return {.prices = reg_price_live_of(registration, nullptr), .answered_by = std::nullopt};
  return {.prices = reg_price_live_of(registration, &params->first), .answered_by = params->second};
}

}  // namespace app_lib
