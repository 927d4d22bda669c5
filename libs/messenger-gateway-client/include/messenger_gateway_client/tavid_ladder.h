// The handle (TavID) price ladder that a gateway publishes, checked by recomputing every price
// from the era base, the fixed length multipliers and each tier's demand multiplier; only a
// checked ladder quotes a name's price. Immutable values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_gateway_client/amount.h"

namespace messenger_gateway_client::tavid_ladder {

struct TavidLadderTier {
  static constexpr std::string_view kJsonName = "TavidLadderTier";
  int64_t tier = 0;
  int64_t min_length = 0;
  int64_t max_length = 0;
  int64_t length_multiplier = 0;
  int64_t demand_multiplier_bp = 0;
  uint64_t tier_price_sat = 0;
  uint64_t price_sat = 0;
  uint64_t renewal_price_sat = 0;
  uint64_t miner_share_sat = 0;
  uint64_t relay_pool_share_sat = 0;
  std::optional<bool> short_name_locked;  // absent or null: the gateway did not say

  template <class V>
  void fields(V& v) {
    v("tier", tier);
    v("min_length", min_length);
    v("max_length", max_length);
    v("length_multiplier", length_multiplier);
    v("demand_multiplier_bp", demand_multiplier_bp);
    v("tier_price_sat", tier_price_sat, sat_strict);
    v("price_sat", price_sat, sat_strict);
    v("renewal_price_sat", renewal_price_sat, sat_strict);
    v("miner_share_sat", miner_share_sat, sat_strict);
    v("relay_pool_share_sat", relay_pool_share_sat, sat_strict);
    v("short_name_locked", short_name_locked);
  }
  bool operator==(const TavidLadderTier&) const = default;
};

struct TavidFeeSplitBp {
  static constexpr std::string_view kJsonName = "TavidFeeSplitBp";
  int64_t miner = 0;
  int64_t relay_pool = 0;

  template <class V>
  void fields(V& v) {
    v("miner", miner);
    v("relay_pool", relay_pool);
  }
  bool operator==(const TavidFeeSplitBp&) const = default;
};

// The answer body: every field required, unknown fields ignored, a field given twice refused.
struct TavidLadderWire {
  static constexpr std::string_view kJsonName = "TavidLadderWire";
  int64_t price_height = 0;
  int64_t current_height = 0;
  std::string price_units;
  uint64_t era_base_sat = 0;
  std::vector<TavidLadderTier> ladder;
  TavidFeeSplitBp fee_split_bp;
  int64_t term_blocks = 0;
  int64_t grace_blocks = 0;
  int64_t auction_blocks = 0;
  bool identity_active = false;
  int64_t activation_height = 0;
  bool commit_reveal_active = false;
  int64_t commit_reveal_activation_height = 0;

  template <class V>
  void fields(V& v) {
    v("price_height", price_height);
    v("current_height", current_height);
    v("price_units", price_units);
    v("era_base_sat", era_base_sat, sat_strict);
    v("ladder", ladder);
    v("fee_split_bp", fee_split_bp);
    v("term_blocks", term_blocks);
    v("grace_blocks", grace_blocks);
    v("auction_blocks", auction_blocks);
    v("identity_active", identity_active);
    v("activation_height", activation_height);
    v("commit_reveal_active", commit_reveal_active);
    v("commit_reveal_activation_height", commit_reveal_activation_height);
  }
};

// Why a ladder was refused; the first failing check decides. Positions count tiers from 0.
struct TavidLadderRefusal {
  struct Unparsed {
    std::string message;  // the JSON reader's
    bool operator==(const Unparsed&) const = default;
  };
  struct PriceUnits {
    std::string units;
    bool operator==(const PriceUnits&) const = default;
  };
  struct PriceHeight {
    int64_t price_height, current_height;
    bool operator==(const PriceHeight&) const = default;
  };
  struct TierCount {
    uint64_t count;
    bool operator==(const TierCount&) const = default;
  };
  struct TierShape {
    uint64_t position;
    int64_t tier, min_length, max_length;
    bool operator==(const TierShape&) const = default;
  };
  struct LengthMultiplier {
    uint64_t position;
    int64_t found, expected;
    bool operator==(const LengthMultiplier&) const = default;
  };
  struct DemandRange {
    uint64_t position;
    int64_t demand_multiplier_bp;
    bool operator==(const DemandRange&) const = default;
  };
  struct EraBaseZero {
    bool operator==(const EraBaseZero&) const = default;
  };
  struct EraBaseCeiling {
    uint64_t era_base_sat;
    bool operator==(const EraBaseCeiling&) const = default;
  };
  struct TierPrice {
    uint64_t position;
    bool operator==(const TierPrice&) const = default;
  };
  struct Price {
    uint64_t position;
    bool operator==(const Price&) const = default;
  };
  struct Shares {
    uint64_t position;
    bool operator==(const Shares&) const = default;
  };
  struct FeeSplit {
    int64_t miner, relay_pool;
    bool operator==(const FeeSplit&) const = default;
  };

  std::variant<Unparsed, PriceUnits, PriceHeight, TierCount, TierShape, LengthMultiplier,
               DemandRange, EraBaseZero, EraBaseCeiling, TierPrice, Price, Shares, FeeSplit>
      reason;
  bool operator==(const TavidLadderRefusal&) const = default;
};

// The fixed Russian text, values in decimal.
std::string display(const TavidLadderRefusal& refusal);
// The kind's name with its values in parentheses, texts quoted: "Price(3)", "EraBaseZero".
std::string debug(const TavidLadderRefusal& refusal);

struct TavidNamePriceRefusal {
  enum class Kind : uint8_t {
    NamesInactive,
    CommitRevealInactive,
    NoTier,
    ShortNamesLocked,
    ShortNamesUnknown,
  };
  Kind kind;
  int64_t length = 0;  // the name length asked for; unused by the first two kinds
  bool operator==(const TavidNamePriceRefusal&) const = default;
};

std::string display(const TavidNamePriceRefusal& refusal);

// The price quoted for one name length, with what it was computed from.
struct TavidNamePrice {
  int64_t name_length = 0;
  uint64_t tier_position = 0;
  uint64_t price_sat = 0;
  uint64_t tier_price_sat = 0;
  int64_t length_multiplier = 0;
  int64_t demand_multiplier_bp = 0;
  uint64_t miner_share_sat = 0;
  uint64_t relay_pool_share_sat = 0;
  uint64_t renewal_price_sat = 0;
  uint64_t era_base_sat = 0;
  int64_t price_height = 0;
  int64_t current_height = 0;
  int64_t term_blocks = 0;
  bool operator==(const TavidNamePrice&) const = default;
};

// A ladder whose every price has been recomputed and agreed.
class TavidLadder {
 public:
  // The body of "{base}/tavid/ladder".
  static base::Result<TavidLadder, TavidLadderRefusal> from_wire(base::ByteView body);

  base::Result<TavidNamePrice, TavidNamePriceRefusal> price_for_name_len(int64_t length) const;
  // True when the next demand epoch (every 1440 blocks, starting at heights 1440 k + 1) begins
  // 1, 2 or 3 blocks after the price height: a quote is about to go stale.
  bool demand_epoch_boundary_ahead() const;

  // Every wire field as checked.
  const TavidLadderWire& terms() const { return wire_; }
  const std::vector<TavidLadderTier>& tiers() const { return wire_.ladder; }

 private:
  explicit TavidLadder(TavidLadderWire wire) : wire_(std::move(wire)) {}

  TavidLadderWire wire_;
};

}  // namespace messenger_gateway_client::tavid_ladder
