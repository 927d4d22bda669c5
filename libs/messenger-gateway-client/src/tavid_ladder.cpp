/*
 * Checks a name price ladder served by the gateway and quotes prices from it.
 * TavidLadder::from_wire recomputes the tier arithmetic and refuses the whole ladder at the first
 * disagreement, so price_for_name_len can copy figures from a tier without repeating the sums.
 * demand_epoch_boundary_ahead tells whether the demand epoch is about to turn over. Refusals carry
 * the offending values, which display words for people and debug prints as a variant name with
 * arguments.
 */
#include "messenger_gateway_client/tavid_ladder.h"

#include <array>
#include <limits>

#include "base/debug_text.h"
#include "base/overloaded.h"
#include "json/codec.h"

namespace messenger_gateway_client::tavid_ladder {
namespace {

using Refusal = TavidLadderRefusal;

constexpr size_t kTiers = 6;
constexpr uint64_t kEraBaseCeiling = 10'000'000'000;  // 100 coins
constexpr int64_t kDemandMin = 10'000;                // x1
constexpr int64_t kDemandMax = 640'000;               // x64
constexpr int64_t kBasisPoints = 10'000;
constexpr int64_t kDemandEpoch = 1440;

struct TierShapeRule {
  int64_t min_length, max_length, length_multiplier;
};
// The row number is the tier number, and the multiplier halves from row to row. The ranges join
// without gap or overlap, so a length from 2 to 32 falls in exactly one tier.
constexpr std::array<TierShapeRule, kTiers> kShape = {{
    {2, 2, 32},
    {3, 3, 16},
    {4, 4, 8},
    {5, 5, 4},
    {6, 6, 2},
    {7, 32, 1},
}};

// Needs i below kTiers and an era_base already held under kEraBaseCeiling by from_wire. Checks run
// from shape to shares, and each relies on the ones before it. Example: era_base 1,000,000 in tier
// 2 (x8) gives tier_price_sat 8,000,000; demand 15,000 makes price_sat 12,000,000, and the two
// shares must add up to exactly that.
base::Result<void, Refusal> check_tier(const TavidLadderTier& t, uint64_t i, uint64_t era_base) {
  const TierShapeRule& shape = kShape[i];
  if (t.tier != int64_t(i) || t.min_length != shape.min_length || t.max_length != shape.max_length)
    return base::fail(Refusal{Refusal::TierShape{i, t.tier, t.min_length, t.max_length}});
  if (t.length_multiplier != shape.length_multiplier)
    return base::fail(
        Refusal{Refusal::LengthMultiplier{i, t.length_multiplier, shape.length_multiplier}});
  // Besides limiting the price, this proves the multiplier positive, which the cast to uint64_t
  // below depends on.
  if (t.demand_multiplier_bp < kDemandMin || t.demand_multiplier_bp > kDemandMax)
    return base::fail(Refusal{Refusal::DemandRange{i, t.demand_multiplier_bp}});
  // The bounds above keep both products far inside 64 bits.
  if (t.tier_price_sat != era_base * uint64_t(shape.length_multiplier))
    return base::fail(Refusal{Refusal::TierPrice{i}});
  // Multiplies before dividing, and the division rounds down: a tier price of 1 at demand 12,345
  // gives 1. The largest product is 10,000,000,000 x 32 x 640,000, about 2.05e17.
  if (t.price_sat != uint64_t(t.demand_multiplier_bp) * t.tier_price_sat / uint64_t(kBasisPoints))
    return base::fail(Refusal{Refusal::Price{i}});
  uint64_t shares = 0;
  // The shares come straight from the wire with no bound of their own, so a sum that wraps around
  // to price_sat must be caught as overflow.
  if (__builtin_add_overflow(t.miner_share_sat, t.relay_pool_share_sat, &shares) ||
      shares != t.price_sat)
    return base::fail(Refusal{Refusal::Shares{i}});
  return base::ok();
}

std::string n(int64_t value) { return std::to_string(value); }
std::string u(uint64_t value) { return std::to_string(value); }

}  // namespace

base::Result<TavidLadder, TavidLadderRefusal> TavidLadder::from_wire(base::ByteView body) {
  auto parsed = wire_json::from_json<TavidLadderWire>(body);
  if (!parsed) return base::fail(Refusal{Refusal::Unparsed{wire_json::display(parsed.error())}});
  TavidLadderWire wire = std::move(parsed).value();
  if (wire.price_units != "sat") return base::fail(Refusal{Refusal::PriceUnits{wire.price_units}});
  // The price must be for the block right after the current one, as in 999 and 1000. The maximum
  // is excluded first because adding 1 to it would be signed overflow.
  if (wire.current_height == std::numeric_limits<int64_t>::max() ||
      wire.current_height + 1 != wire.price_height)
    return base::fail(Refusal{Refusal::PriceHeight{wire.price_height, wire.current_height}});
  const TavidFeeSplitBp& split = wire.fee_split_bp;
  // Both are non-negative first, so their sum cannot overflow.
  if (split.miner < 0 || split.relay_pool < 0 || split.miner + split.relay_pool != kBasisPoints)
    return base::fail(Refusal{Refusal::FeeSplit{split.miner, split.relay_pool}});
  // Zero has its own refusal: every product would be 0 and the tier checks would agree on a price
  // of nothing.
  if (wire.era_base_sat == 0) return base::fail(Refusal{Refusal::EraBaseZero{}});
  if (wire.era_base_sat > kEraBaseCeiling)
    return base::fail(Refusal{Refusal::EraBaseCeiling{wire.era_base_sat}});
  // Must precede the loop, which indexes the ladder and kShape up to kTiers.
  if (wire.ladder.size() != kTiers)
    return base::fail(Refusal{Refusal::TierCount{wire.ladder.size()}});
  for (uint64_t i = 0; i < kTiers; ++i) TRY(check_tier(wire.ladder[i], i, wire.era_base_sat));

  return TavidLadder(std::move(wire));
}

// Quotes the tier whose range holds length, after both activation flags have been found set.
// Lengths outside 2 to 32, negative ones included, end in NoTier.
base::Result<TavidNamePrice, TavidNamePriceRefusal> TavidLadder::price_for_name_len(
    int64_t length) const {
  using Kind = TavidNamePriceRefusal::Kind;
  if (!wire_.identity_active) return base::fail(TavidNamePriceRefusal{Kind::NamesInactive});
  if (!wire_.commit_reveal_active)
    return base::fail(TavidNamePriceRefusal{Kind::CommitRevealInactive});
  for (uint64_t i = 0; i < wire_.ladder.size(); ++i) {
    const TavidLadderTier& t = wire_.ladder[i];
    if (length < t.min_length || length > t.max_length) continue;
    // short_name_locked has three states. True refuses whatever the tier, and false lets the price
    // through.
    if (t.short_name_locked == true)
      return base::fail(TavidNamePriceRefusal{Kind::ShortNamesLocked, length});
    // This tests for an absent flag, not a false one. With no word from the gateway, length 4 is
    // refused as unknown while length 5 is still priced.
    if (!t.short_name_locked && length < 5)
      return base::fail(TavidNamePriceRefusal{Kind::ShortNamesUnknown, length});
    return TavidNamePrice{
        .name_length = length,
        .tier_position = i,
        .price_sat = t.price_sat,
        .tier_price_sat = t.tier_price_sat,
        .length_multiplier = t.length_multiplier,
        .demand_multiplier_bp = t.demand_multiplier_bp,
        .miner_share_sat = t.miner_share_sat,
        .relay_pool_share_sat = t.relay_pool_share_sat,
        .renewal_price_sat = t.renewal_price_sat,
        .era_base_sat = wire_.era_base_sat,
        .price_height = wire_.price_height,
        .current_height = wire_.current_height,
        .term_blocks = wire_.term_blocks,
    };
  }
  return base::fail(TavidNamePriceRefusal{Kind::NoTier, length});
}

// True when the next demand epoch begins fewer than 4 blocks after price_height. Epochs start at
// heights 1, 1441, 2881 and so on. At h = 1438 the next start is 1441, 3 away, so the answer is
// true; at 1437 it is 4 away and false, and at 1441 it is 1440 away.
bool TavidLadder::demand_epoch_boundary_ahead() const {
  int64_t h = wire_.price_height;
  if (h < 0) return false;
  // Floor division: at h = 0 the quotient of -1 is -1, so the boundary ahead is height 1.
  int64_t epoch = (h - 1) / kDemandEpoch;
  // C++ division truncates toward zero, so a negative remainder means the quotient is one above
  // the floor.
  if ((h - 1) % kDemandEpoch < 0) --epoch;
  int64_t next = 0;
  // Near the top of int64_t the next boundary cannot be represented, and the answer is then false.
  if (__builtin_mul_overflow(epoch + 1, kDemandEpoch, &next) ||
      __builtin_add_overflow(next, int64_t{1}, &next))
    return false;
  return next - h < 4;
}

// The messages spell out the tier count, the length layout, the demand range, the basis points and
// the era ceiling as literal text, so they must be changed along with the constants above.
// std::visit needs a lambda for every alternative: a new refusal reason will not compile until it
// is handled here and in debug.
std::string display(const TavidLadderRefusal& refusal) {
  return std::visit(
      base::Overloaded{
          [](const Refusal::Unparsed& r) {
            return "ответ /tavid/ladder не разобран: " + r.message;
          },
          [](const Refusal::PriceUnits& r) { return "единица цены «" + r.units + "», а не «sat»"; },
          [](const Refusal::PriceHeight& r) {
            return "price_height " + n(r.price_height) + " ≠ current_height " +
                   n(r.current_height) + " + 1";
          },
          [](const Refusal::TierCount& r) { return "ступеней " + u(r.count) + ", а не 6"; },
          [](const Refusal::TierShape& r) {
            return "ступень №" + u(r.position) + ": ярус " + n(r.tier) + ", длины " +
                   n(r.min_length) + "…" + n(r.max_length) + " — не та раскладка 2/3/4/5/6/7…32";
          },
          [](const Refusal::LengthMultiplier& r) {
            return "ярус " + u(r.position) + ": множитель длины " + n(r.found) + ", а не " +
                   n(r.expected);
          },
          [](const Refusal::DemandRange& r) {
            return "ярус " + u(r.position) + ": множитель спроса " + n(r.demand_multiplier_bp) +
                   " вне [10000, 640000] (×1…×64)";
          },
          [](const Refusal::EraBaseZero&) {
            // The explicit std::string matters: std::visit requires one return type from all the
            // lambdas, and a bare literal would yield a pointer.
            return std::string("база эры 0 — цены нет, платить 0 нельзя");
          },
          [](const Refusal::EraBaseCeiling& r) {
            return "база эры " + u(r.era_base_sat) + " атомов выше потолка 100 XTAV";
          },
          [](const Refusal::TierPrice& r) {
            return "ярус " + u(r.position) + ": tier_price_sat ≠ era_base_sat × множитель длины";
          },
          [](const Refusal::Price& r) {
            return "ярус " + u(r.position) + ": price_sat ≠ tier_price_sat × спрос / 10000";
          },
          [](const Refusal::Shares& r) {
            return "ярус " + u(r.position) + ": доли майнера и пула не дают цену";
          },
          [](const Refusal::FeeSplit& r) {
            return "fee_split_bp " + n(r.miner) + "+" + n(r.relay_pool) + " ≠ 10000";
          },
      },
      refusal.reason);
}

std::string debug(const TavidLadderRefusal& refusal) {
  // Joins the values as name(a, b); text values are quoted by the caller, numbers go in bare.
  auto args = [](std::string_view name, std::initializer_list<std::string> values) {
    std::string out(name);
    out += '(';
    bool first = true;
    for (const auto& v : values) {
      if (!first) out += ", ";
      first = false;
      out += v;
    }
    return out + ')';
  };
  return std::visit(
      base::Overloaded{
          [&](const Refusal::Unparsed& r) {
            return args("Unparsed", {base::debug_quoted(r.message)});
          },
          [&](const Refusal::PriceUnits& r) {
            return args("PriceUnits", {base::debug_quoted(r.units)});
          },
          [&](const Refusal::PriceHeight& r) {
            return args("PriceHeight", {n(r.price_height), n(r.current_height)});
          },
          [&](const Refusal::TierCount& r) { return args("TierCount", {u(r.count)}); },
          [&](const Refusal::TierShape& r) {
            return args("TierShape", {u(r.position), n(r.tier), n(r.min_length), n(r.max_length)});
          },
          [&](const Refusal::LengthMultiplier& r) {
            return args("LengthMultiplier", {u(r.position), n(r.found), n(r.expected)});
          },
          [&](const Refusal::DemandRange& r) {
            return args("DemandRange", {u(r.position), n(r.demand_multiplier_bp)});
          },
          [&](const Refusal::EraBaseZero&) { return std::string("EraBaseZero"); },
          [&](const Refusal::EraBaseCeiling& r) {
            return args("EraBaseCeiling", {u(r.era_base_sat)});
          },
          [&](const Refusal::TierPrice& r) { return args("TierPrice", {u(r.position)}); },
          [&](const Refusal::Price& r) { return args("Price", {u(r.position)}); },
          [&](const Refusal::Shares& r) { return args("Shares", {u(r.position)}); },
          [&](const Refusal::FeeSplit& r) {
            return args("FeeSplit", {n(r.miner), n(r.relay_pool)});
          },
      },
      refusal.reason);
}

std::string display(const TavidNamePriceRefusal& refusal) {
  using Kind = TavidNamePriceRefusal::Kind;
  std::string length = n(refusal.length);
  switch (refusal.kind) {
    case Kind::NamesInactive:
      return "имена ещё не включены в цепи на этой высоте";
    case Kind::CommitRevealInactive:
      return "регистрация commit-reveal ещё не включена в цепи на этой высоте";
    case Kind::NoTier:
      return "для длины " + length + " нет ступени лестницы";
    case Kind::ShortNamesLocked:
      return "короткие имена (2–4 знака) в цепи пока закрыты: имя из " + length +
             " знаков сейчас не зарегистрировать";
    case Kind::ShortNamesUnknown:
      return "шлюз не сообщил, закрыты ли короткие имена (2–4 знака) — имя из " + length +
             " знаков не регистрируется вслепую";
  }
  // Reached only if kind holds a value outside the cases above.
  return "цена имени не назначена";
}

}  // namespace messenger_gateway_client::tavid_ladder
