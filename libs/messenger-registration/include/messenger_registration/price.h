// The price of registering a layer: the schedule of prices by chain height and tier (0 the open
// layer, 1 findability, 2 ghost), and the price in atoms that a registration pays, a live price
// capped per tier. Pure functions; plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace messenger_registration::price {

// Highest price in atoms of tiers 0, 1 and 2 (10, 20 and 40 coins).
inline constexpr std::array<uint64_t, 3> kTierCapAtoms = {1'000'000'000, 2'000'000'000,
                                                          4'000'000'000};

struct PriceStep {
  uint64_t from_height = 0;
  std::array<uint64_t, 3> coins{};  // by tier
  bool operator==(const PriceStep&) const = default;
};

struct PriceSchedule {
  std::string network;
  std::vector<PriceStep> entries;

  // One step from height 0: 1, 2 and 4 coins.
  static PriceSchedule placeholder(std::string_view network);
  // The price in coins of the last step that starts at or below `height`; nothing for a
  // schedule without steps, not starting at 0 or with heights that do not strictly increase.
  // `tier` is 0, 1 or 2.
  std::optional<uint64_t> price_at(size_t tier, uint64_t height) const;
  bool operator==(const PriceSchedule&) const = default;
};

// A live price above its tier's cap.
struct PriceAboveCap {
  uint64_t live_atoms = 0;
  uint64_t cap_atoms = 0;
  bool operator==(const PriceAboveCap&) const = default;
};

// The live price when given and within the cap (else refused), without one the fallback in
// coins as atoms (saturating) and at most the cap. `tier` must be 0, 1 or 2.
base::Result<uint64_t, PriceAboveCap> effective_reg_price_atoms(size_t tier,
                                                                std::optional<uint64_t> live_atoms,
                                                                uint64_t fallback_coins);

}  // namespace messenger_registration::price
