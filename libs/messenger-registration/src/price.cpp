/*
 * Picks the registration price for a tier, either from a height-based schedule in coins or from a
 * live quote in atoms, with a fixed cap per tier. A live quote above the cap is an error, while a
 * fallback above it is lowered to the cap.
 */
#include "messenger_registration/price.h"

#include <algorithm>
#include <limits>

#include "messenger_registration/registration.h"

namespace messenger_registration::price {

PriceSchedule PriceSchedule::placeholder(std::string_view network) {
  return PriceSchedule{std::string(network), {PriceStep{0, {1, 2, 4}}}};
}

std::optional<uint64_t> PriceSchedule::price_at(size_t tier, uint64_t height) const {
  if (entries.empty() || entries.front().from_height != 0 || tier >= kTierCapAtoms.size()) {
    return std::nullopt;
  }
  // Heights must strictly rise, so a duplicate voids the whole schedule and the loop below can
  // keep the last step reached.
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].from_height <= entries[i - 1].from_height) return std::nullopt;
  }
  const PriceStep* step = &entries.front();
  for (const auto& entry : entries) {
    if (entry.from_height <= height) step = &entry;
  }
  return step->coins[tier];
}

base::Result<uint64_t, PriceAboveCap> effective_reg_price_atoms(size_t tier,
                                                                std::optional<uint64_t> live_atoms,
                                                                uint64_t fallback_coins) {
  if (tier >= kTierCapAtoms.size()) base::fatal("registration price: tier above 2");
  uint64_t cap = kTierCapAtoms[tier];
  if (live_atoms) {
    if (*live_atoms > cap) return base::fail(PriceAboveCap{*live_atoms, cap});
    return *live_atoms;
  }
  // Saturates instead of wrapping; a wrapped product could come out as a tiny price below the cap.
  uint64_t fallback = fallback_coins > std::numeric_limits<uint64_t>::max() / kAtomsPerCoin
                          ? std::numeric_limits<uint64_t>::max()
                          : fallback_coins * kAtomsPerCoin;
  return std::min(fallback, cap);
}

}  // namespace messenger_registration::price
