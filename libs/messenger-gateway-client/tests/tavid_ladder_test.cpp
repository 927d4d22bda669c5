/*
 * Checks how a /tavid/ladder answer is turned into a TavidLadder or refused, and how a price is
 * then quoted for a name length. Ladder starts as a consistent answer, `with` applies an edit to
 * it, and check() gives the result; json() gives the body for cases that call from_wire
 * themselves. Fields hold raw JSON text, so amounts carry their own quotes while other numbers
 * stand bare. Prices are asked only of a ladder that was accepted.
 */
#include "messenger_gateway_client/tavid_ladder.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/bytes.h"
#include "messenger_gateway_client/testing/tavid_ladder_answer.h"

namespace messenger_gateway_client::tavid_ladder {
namespace {

using Refusal = TavidLadderRefusal;
using PriceKind = TavidNamePriceRefusal::Kind;

using testing::Ladder;
using testing::Tier;
using testing::with;

// The era base of 1,000 times the length multiplier gives 32,000 in tier 0 (times 32) and 1,000 in
// tier 5 (times 1), at a demand of 10,000, which means times one.
TEST(TavidLadder, AcceptsTheConsistentLadder) {
  auto ladder = Ladder().check();
  ASSERT_TRUE(ladder.has_value()) << display(ladder.error());
  EXPECT_EQ(ladder->tiers().size(), 6u);
  EXPECT_EQ(ladder->tiers()[0].price_sat, 32000u);
  EXPECT_EQ(ladder->tiers()[5].price_sat, 1000u);
  EXPECT_EQ(ladder->terms().era_base_sat, 1000u);
  EXPECT_EQ(ladder->terms().fee_split_bp, (TavidFeeSplitBp{9000, 1000}));
  EXPECT_EQ(ladder->terms().term_blocks, 52560);
  EXPECT_EQ(ladder->terms().commit_reveal_activation_height, 20);
  EXPECT_EQ(ladder->tiers()[0].short_name_locked, false);
  // nullopt means the answer did not say, which is kept apart from false. For names of 5
  // characters, as in this tier, that is no obstacle; for 2 to 4 characters price_for_name_len
  // refuses.
  EXPECT_EQ(ladder->tiers()[3].short_name_locked, std::nullopt);
}

// Values at the edge of a rule must pass: a dropped remainder, the highest demand, the highest era
// base, and a split that gives the miner everything.
TEST(TavidLadder, AcceptedEdges) {
  struct Case {
    const char* name;
    Ladder ladder;
  } cases[] = {
      {"demand 15000 on era base 3", with([](Ladder& l) {
         l.era_base = "\"3\"";
         for (int i = 0; i < 6; ++i) {
           uint64_t tier_price = 3u << (5 - i);
           // The product comes before the division. In tier 5, 15000 * 3 is 45000 and gives 4;
           // dividing first would give 1 * 3 = 3.
           uint64_t price = 15000 * tier_price / 10000;  // 4 for tier 5: the remainder dropped
           l.tiers[i].demand = "15000";
           l.tiers[i].tier_price = Ladder::q(tier_price);
           l.tiers[i].price = Ladder::q(price);
           l.tiers[i].miner = Ladder::q(price);
           // Giving the whole price to the miner passes with the fee split left at 9000 and 1000:
           // the shares must add up to the price, but they are not compared with the split.
           l.tiers[i].pool = "\"0\"";
         }
         EXPECT_EQ(l.tiers[5].price, "\"4\"");
       })},
      {"demand 640000 in tier 5", with([](Ladder& l) {
         l.tiers[5].demand = "640000";
         // 1,000 * 640,000 / 10,000 = 64,000, the price at the top of the demand range.
         l.tiers[5].price = "\"64000\"";
         l.tiers[5].miner = "\"64000\"";
         l.tiers[5].pool = "\"0\"";
       })},
      {"era base at the ceiling", with([](Ladder& l) {
         l.era_base = "\"10000000000\"";
         for (int i = 0; i < 6; ++i) {
           // The literal does not fit 32 bits and therefore has a 64-bit type, so the shift by 5
           // for tier 0 yields 320,000,000,000 without overflow.
           std::string price = Ladder::q(10000000000u << (5 - i));
           l.tiers[i].tier_price = l.tiers[i].price = l.tiers[i].miner = price;
           l.tiers[i].pool = "\"0\"";
         }
       })},
      {"fee split 10000 and 0", with([](Ladder& l) {
         l.miner_bp = "10000";
         l.pool_bp = "0";
       })},
  };
  for (const auto& c : cases) {
    auto result = c.ladder.check();
    EXPECT_TRUE(result.has_value()) << c.name << ": " << display(result.error());
  }
}

// Where an edit breaks several rules, the first in checking order is reported. The demand range is
// judged before the price, the tier price before the price, the price before the shares (8001 no
// longer matches them either), and the units before the heights.
TEST(TavidLadder, RefusalsInOrder) {
  struct Case {
    const char* name;
    Ladder ladder;
    Refusal refusal;
    // Exact wording, with the tier and the offending numbers from the refusal filled in.
    std::string text;
  } cases[] = {
      {"price one off in tier 2",
       with([](Ladder& l) { l.tiers[2].price = "\"8001\""; }),
       {Refusal::Price{2}},
       "ярус 2: price_sat ≠ tier_price_sat × спрос / 10000"},
      {"tier price 32001 before the price",
       with([](Ladder& l) {
         l.tiers[0].tier_price = "\"32001\"";
         l.tiers[0].price = "\"1\"";
       }),
       {Refusal::TierPrice{0}},
       "ярус 0: tier_price_sat ≠ era_base_sat × множитель длины"},
      {"demand 9999",
       with([](Ladder& l) { l.tiers[1].demand = "9999"; }),
       {Refusal::DemandRange{1, 9999}},
       "ярус 1: множитель спроса 9999 вне [10000, 640000] (×1…×64)"},
      {"demand 640001",
       with([](Ladder& l) { l.tiers[4].demand = "640001"; }),
       {Refusal::DemandRange{4, 640001}},
       "ярус 4: множитель спроса 640001 вне [10000, 640000] (×1…×64)"},
      {"era base above the ceiling",
       with([](Ladder& l) { l.era_base = "\"10000000001\""; }),
       {Refusal::EraBaseCeiling{10000000001}},
       "база эры 10000000001 атомов выше потолка 100 XTAV"},
      {"era base 0",
       with([](Ladder& l) { l.era_base = "\"0\""; }),
       {Refusal::EraBaseZero{}},
       "база эры 0 — цены нет, платить 0 нельзя"},
      {"fee split 5001 and 5000",
       with([](Ladder& l) {
         l.miner_bp = "5001";
         l.pool_bp = "5000";
       }),
       {Refusal::FeeSplit{5001, 5000}},
       "fee_split_bp 5001+5000 ≠ 10000"},
      {"negative share summing to 10000",
       with([](Ladder& l) {
         // 10001 + -1 is 10000, so the sum alone would let this pass; the shares also have to be
         // checked for their own range.
         l.miner_bp = "10001";
         l.pool_bp = "-1";
       }),
       {Refusal::FeeSplit{10001, -1}},
       "fee_split_bp 10001+-1 ≠ 10000"},
      {"current height at the i64 maximum",
       with([](Ladder& l) {
         // current_height + 1 cannot be formed at the i64 maximum. A wrapped sum would be the
         // minimum, which is the price_height given here, and the two would wrongly match.
         l.current_height = "9223372036854775807";
         l.price_height = "-9223372036854775808";
       }),
       {Refusal::PriceHeight{INT64_MIN, INT64_MAX}},
       "price_height -9223372036854775808 ≠ current_height 9223372036854775807 + 1"},
      {"price height not one above",
       with([](Ladder& l) { l.price_height = "100"; }),
       {Refusal::PriceHeight{100, 100}},
       "price_height 100 ≠ current_height 100 + 1"},
      {"seven tiers",
       with([](Ladder& l) { l.tiers.push_back(l.tiers[5]); }),
       {Refusal::TierCount{7}},
       "ступеней 7, а не 6"},
      {"five tiers",
       with([](Ladder& l) { l.tiers.pop_back(); }),
       {Refusal::TierCount{5}},
       "ступеней 5, а не 6"},
      {"tier 5 up to 31",
       with([](Ladder& l) { l.tiers[5].max_length = "31"; }),
       {Refusal::TierShape{5, 5, 7, 31}},
       "ступень №5: ярус 5, длины 7…31 — не та раскладка 2/3/4/5/6/7…32"},
      {"tiers swapped",
       with([](Ladder& l) { std::swap(l.tiers[0], l.tiers[1]); }),
       {Refusal::TierShape{0, 1, 3, 3}},
       "ступень №0: ярус 1, длины 3…3 — не та раскладка 2/3/4/5/6/7…32"},
      {"length multiplier",
       with([](Ladder& l) { l.tiers[3].length_multiplier = "5"; }),
       {Refusal::LengthMultiplier{3, 5, 4}},
       "ярус 3: множитель длины 5, а не 4"},
      {"shares short of the price",
       with([](Ladder& l) { l.tiers[5].pool = "\"99\""; }),
       {Refusal::Shares{5}},
       "ярус 5: доли майнера и пула не дают цену"},
      {"shares overflowing",
       with([](Ladder& l) {
         // The maximum plus 1001 wraps to 1000 in 64 bits, exactly the tier's price, so a plain
         // addition would accept these shares.
         l.tiers[5].miner = "\"18446744073709551615\"";
         l.tiers[5].pool = "\"1001\"";
       }),
       {Refusal::Shares{5}},
       "ярус 5: доли майнера и пула не дают цену"},
      {"units SAT",
       with([](Ladder& l) { l.price_units = "\"SAT\""; }),
       {Refusal::PriceUnits{"SAT"}},
       "единица цены «SAT», а не «sat»"},
      {"units checked before heights",
       with([](Ladder& l) {
         l.price_units = "\"atoms\"";
         l.price_height = "5";
       }),
       {Refusal::PriceUnits{"atoms"}},
       "единица цены «atoms», а не «sat»"},
  };
  for (const auto& c : cases) {
    auto result = c.ladder.check();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.refusal) << c.name << ": " << debug(result.error());
    EXPECT_EQ(display(result.error()), c.text) << c.name;
  }
}

// These faults keep the body from being read, as opposed to a readable ladder that breaks a rule.
// Amounts have to be strings of canonical digits: 1000 without quotes and "016000" are both
// refused, and the message names the field, with its index for a tier.
TEST(TavidLadder, UnreadableAnswersAreUnparsed) {
  struct Case {
    const char* name;
    std::string body;
    std::string_view message_part;
  } cases[] = {
      {"era base as a JSON integer", with([](Ladder& l) { l.era_base = "1000"; }).json(),
       "era_base_sat: сумма в атомах пришла JSON-числом (1000)"},
      {"tier price with a leading zero",
       with([](Ladder& l) { l.tiers[1].tier_price = "\"016000\""; }).json(),
       "ladder[1].tier_price_sat: сумма в атомах записана неканонически"},
      {"field given twice", "{\"price_height\":1," + Ladder().json().substr(1),
       "duplicate field `price_height`"},
      {"i64 overflow", with([](Ladder& l) { l.tiers[0].demand = "9223372036854775808"; }).json(),
       "ladder[0].demand_multiplier_bp"},
      {"not JSON", "{\"price_height\":", ""},
  };
  for (const auto& c : cases) {
    auto result = TavidLadder::from_wire(base::as_bytes(c.body));
    ASSERT_FALSE(result.has_value()) << c.name;
    const auto* unparsed = std::get_if<Refusal::Unparsed>(&result.error().reason);
    ASSERT_NE(unparsed, nullptr) << c.name << ": " << debug(result.error());
    EXPECT_NE(unparsed->message.find(c.message_part), std::string::npos)
        << c.name << ": " << unparsed->message;
    EXPECT_TRUE(display(result.error()).starts_with("ответ /tavid/ladder не разобран: "));
  }
  std::string without = Ladder().json();
  size_t at = without.find(",\"term_blocks\":52560");
  // The comma goes with the field, so the rest stays valid JSON and only the missing field is left
  // to report. The searched text has to match Ladder's output exactly; if it is not found, erase
  // throws.
  without.erase(at, std::string_view(",\"term_blocks\":52560").size());
  auto missing = TavidLadder::from_wire(base::as_bytes(without));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(debug(missing.error()).find("Unparsed(\"missing field `term_blocks`"), 0u)
      << debug(missing.error());
}

// Whether names are active is judged before the length: 99 on an inactive ladder gives
// NamesInactive, not NoTier. The short-name flag matters only for lengths 2 to 4, so with the flag
// null a length of 4 is refused while 5, 7 and 32 are quoted.
TEST(TavidLadder, PriceForNameLength) {
  // Only tier 1 is locked, so a name of 3 is refused while a name of 2 still gets its price from
  // tier 0.
  auto locked = with([](Ladder& l) { l.tiers[1].short_name_locked = "true"; }).check();
  ASSERT_TRUE(locked.has_value());
  auto unsaid = with([](Ladder& l) {
                  for (auto& t : l.tiers) t.short_name_locked = "null";
                }).check();
  ASSERT_TRUE(unsaid.has_value());
  auto inactive = with([](Ladder& l) { l.identity_active = "false"; }).check();
  auto no_reveal = with([](Ladder& l) { l.commit_reveal_active = "false"; }).check();
  ASSERT_TRUE(inactive.has_value() && no_reveal.has_value());

  struct Case {
    const TavidLadder* ladder;
    int64_t length;
    std::optional<uint64_t> tier;  // quoted from this tier, else refused
    TavidNamePriceRefusal refusal;
    std::string text;
  } cases[] = {
      {&*locked, 1, {}, {PriceKind::NoTier, 1}, "для длины 1 нет ступени лестницы"},
      {&*locked, 33, {}, {PriceKind::NoTier, 33}, "для длины 33 нет ступени лестницы"},
      {&*locked, -2, {}, {PriceKind::NoTier, -2}, "для длины -2 нет ступени лестницы"},
      {&*locked,
       3,
       {},
       {PriceKind::ShortNamesLocked, 3},
       "короткие имена (2–4 знака) в цепи пока закрыты: имя из 3 знаков сейчас не "
       "зарегистрировать"},
      {&*locked, 2, 0, {}, ""},
      {&*unsaid,
       4,
       {},
       {PriceKind::ShortNamesUnknown, 4},
       "шлюз не сообщил, закрыты ли короткие имена (2–4 знака) — имя из 4 знаков не "
       "регистрируется вслепую"},
      {&*unsaid, 5, 3, {}, ""},
      {&*unsaid, 7, 5, {}, ""},
      {&*unsaid, 32, 5, {}, ""},
      {&*inactive,
       7,
       {},
       {PriceKind::NamesInactive},
       "имена ещё не включены в цепи на этой высоте"},
      {&*inactive,
       99,
       {},
       {PriceKind::NamesInactive},
       "имена ещё не включены в цепи на этой высоте"},
      {&*no_reveal,
       7,
       {},
       {PriceKind::CommitRevealInactive},
       "регистрация commit-reveal ещё не включена в цепи на этой высоте"},
  };
  for (const auto& c : cases) {
    auto quote = c.ladder->price_for_name_len(c.length);
    if (c.tier) {
      ASSERT_TRUE(quote.has_value()) << c.length << ": " << display(quote.error());
      const TavidLadderTier& t = c.ladder->tiers()[*c.tier];
      // Prices, multipliers and shares come from the tier. The era base, heights and term belong
      // to the whole ladder, where price_height is current_height + 1, here 101 and 100.
      EXPECT_EQ(*quote, (TavidNamePrice{.name_length = c.length,
                                        .tier_position = *c.tier,
                                        .price_sat = t.price_sat,
                                        .tier_price_sat = t.tier_price_sat,
                                        .length_multiplier = t.length_multiplier,
                                        .demand_multiplier_bp = t.demand_multiplier_bp,
                                        .miner_share_sat = t.miner_share_sat,
                                        .relay_pool_share_sat = t.relay_pool_share_sat,
                                        .renewal_price_sat = t.renewal_price_sat,
                                        .era_base_sat = 1000,
                                        .price_height = 101,
                                        .current_height = 100,
                                        .term_blocks = 52560}));
    } else {
      ASSERT_FALSE(quote.has_value()) << c.length;
      EXPECT_EQ(quote.error(), c.refusal) << c.length;
      EXPECT_EQ(display(quote.error()), c.text) << c.length;
    }
  }
}

// The listed heights give true at a multiple of 1440 and one or two blocks short of it: 1437 is
// false, 1438 to 1440 are true, 1441 is false again. INT64_MAX leaves no room for adding to the
// height, so the answer has to be found without overflow.
TEST(TavidLadder, DemandEpochBoundaryAhead) {
  struct Case {
    int64_t price_height;
    bool ahead;
  } cases[] = {
      {0, true},    {1, false},    {1437, false}, {1438, true},       {1439, true},
      {1440, true}, {1441, false}, {2877, false}, {2878, true},       {2879, true},
      {2880, true}, {2881, false}, {-5, false},   {INT64_MAX, false},
  };
  for (const auto& c : cases) {
    auto ladder = with([&](Ladder& l) {
                    l.price_height = std::to_string(c.price_height);
                    // The two heights must stay one apart or the ladder is refused before the
                    // question is asked. For price height 0 this makes current_height -1, which is
                    // accepted.
                    l.current_height = std::to_string(c.price_height - 1);
                  }).check();
    ASSERT_TRUE(ladder.has_value()) << c.price_height << ": " << display(ladder.error());
    EXPECT_EQ(ladder->demand_epoch_boundary_ahead(), c.ahead) << c.price_height;
  }
}

}  // namespace
}  // namespace messenger_gateway_client::tavid_ladder
