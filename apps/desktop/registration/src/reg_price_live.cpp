#include "app_lib/registration/reg_price_live.h"

#include "messenger_registration/price.h"

namespace app_lib {
namespace {

namespace price = messenger_registration::price;

constexpr uint64_t kFindabilityFallbackCoins = 2;
constexpr uint64_t kGhostFallbackCoins = 4;

// A live price above the ceiling is shown as the ceiling: what a registration would pay at most.
uint64_t tier_price(size_t tier, std::optional<uint64_t> live, uint64_t fallback_coins) {
  auto atoms = price::effective_reg_price_atoms(tier, live, fallback_coins);
  return atoms ? *atoms : atoms.error().cap_atoms;
}

}  // namespace

RegPriceLive reg_price_live_of(const messenger_app::face::NetworkParams* params) {
  bool live = params != nullptr && params->active;
  return RegPriceLive{
      .findability_sat =
          tier_price(1, live ? std::optional(params->min_fee_find_sat) : std::nullopt,
                     kFindabilityFallbackCoins),
      .ghost_sat = tier_price(2, live ? std::optional(params->min_fee_ghost_sat) : std::nullopt,
                              kGhostFallbackCoins),
      .source = std::string(live ? kPriceSourceLive : kPriceSourceFallback),
  };
}

LiveRegPriceRead read_live_reg_prices(messenger_app::face::Registration& registration,
                                      std::span<const std::string> targets,
                                      const messenger_app::face::TransportConfig& transport,
                                      std::stop_token stop) {
  auto params = registration.network_params_failover(targets, transport, stop);
  if (!params) return {.prices = reg_price_live_of(nullptr), .answered_by = std::nullopt};
  return {.prices = reg_price_live_of(&params->first), .answered_by = params->second};
}

}  // namespace app_lib
