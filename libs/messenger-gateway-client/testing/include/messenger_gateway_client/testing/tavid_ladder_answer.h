// The answer of "/tavid/ladder" for tests, with every value as JSON text so that a case can
// break any of them; by default the accepted example (era base 1000, demand 1x, prices equal to
// the tier prices). Linked by tests only; plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_gateway_client/tavid_ladder.h"

namespace messenger_gateway_client::testing {

using tavid_ladder::TavidLadder;
using tavid_ladder::TavidLadderRefusal;

struct Tier {
  std::string tier, min_length, max_length, length_multiplier, demand = "10000";
  std::string tier_price, price, renewal = "\"0\"", miner, pool;
  std::string short_name_locked;  // empty: the key is left out
};

struct Ladder {
  std::string price_height = "101", current_height = "100", price_units = "\"sat\"";
  std::string era_base = "\"1000\"";
  std::string miner_bp = "9000", pool_bp = "1000";
  std::string identity_active = "true", commit_reveal_active = "true";
  std::vector<Tier> tiers;

  // The accepted example: era base 1000, demand x1, prices equal to the tier prices.
  Ladder() {
    const int lengths[6][2] = {{2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 32}};
    for (int i = 0; i < 6; ++i) {
      uint64_t price = 1000u << (5 - i);
      uint64_t miner = price * 9 / 10;
      tiers.push_back(Tier{.tier = std::to_string(i),
                           .min_length = std::to_string(lengths[i][0]),
                           .max_length = std::to_string(lengths[i][1]),
                           .length_multiplier = std::to_string(1 << (5 - i)),
                           .tier_price = q(price),
                           .price = q(price),
                           .miner = q(miner),
                           .pool = q(price - miner),
                           .short_name_locked = i < 3 ? "false" : ""});
    }
  }
  static std::string q(uint64_t v) { return "\"" + std::to_string(v) + "\""; }

  std::string json() const {
    std::string out = "{\"price_height\":" + price_height +
                      ",\"current_height\":" + current_height + ",\"price_units\":" + price_units +
                      ",\"era_base_sat\":" + era_base + ",\"ladder\":[";
    for (size_t i = 0; i < tiers.size(); ++i) {
      const Tier& t = tiers[i];
      if (i) out += ",";
      out += "{\"tier\":" + t.tier + ",\"min_length\":" + t.min_length +
             ",\"max_length\":" + t.max_length + ",\"length_multiplier\":" + t.length_multiplier +
             ",\"demand_multiplier_bp\":" + t.demand + ",\"tier_price_sat\":" + t.tier_price +
             ",\"price_sat\":" + t.price + ",\"renewal_price_sat\":" + t.renewal +
             ",\"miner_share_sat\":" + t.miner + ",\"relay_pool_share_sat\":" + t.pool +
             ",\"unknown\":[1,2]";
      if (!t.short_name_locked.empty()) out += ",\"short_name_locked\":" + t.short_name_locked;
      out += "}";
    }
    out += "],\"fee_split_bp\":{\"miner\":" + miner_bp + ",\"relay_pool\":" + pool_bp +
           "},\"term_blocks\":52560,\"grace_blocks\":1440,\"auction_blocks\":720,"
           "\"identity_active\":" +
           identity_active +
           ",\"activation_height\":10,\"commit_reveal_active\":" + commit_reveal_active +
           ",\"commit_reveal_activation_height\":20}";
    return out;
  }
  base::Result<TavidLadder, TavidLadderRefusal> check() const {
    std::string text = json();
    return TavidLadder::from_wire(base::as_bytes(text));
  }
};

// The default answer with one change.
Ladder with(const std::function<void(Ladder&)>& change);

}  // namespace messenger_gateway_client::testing
