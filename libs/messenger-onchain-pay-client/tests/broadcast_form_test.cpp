/*
 * Checks when a transaction signed in one of two forms may be broadcast, given two readings of the
 * server's info plus the activation height and network id used for signing. Each table row ends in
 * acceptance or in one of two fixed texts. kParams is for values that are out of range or
 * disagree; kForm is for a form that does not suit the next block.
 */
#include <gtest/gtest.h>

#include "messenger_onchain_pay/client/pay_answers.h"

namespace messenger_onchain_pay::client {
namespace {

constexpr uint32_t kId = 0x54415602;
const std::string kParams = "D-537: network signing parameters changed; rebuild and sign again";
const std::string kForm =
    "D-537: signing form changed at activation; transaction was not sent; rebuild and sign again";

// Left out, activation and id stay empty, which is how a server that names neither value looks.
PayServerInfo tip(uint64_t height, std::optional<uint32_t> activation = {},
                  std::optional<uint32_t> id = {}) {
  return {.best_height = height,
          .sapling_sighash_network_id_activation_height = activation,
          .sapling_sighash_network_id = id};
}

// The height that decides is the next block, tip + 1. With activation at 1000 and tips of 998 and
// then 999, the second reading gives 999 + 1 = 1000, so the older form is refused.
TEST(BroadcastForm, D537Table) {
  // chain_height, when present, replaces best_height: 10 + 1 is below 1000 although best_height
  // says 2000. A server may name no values, but if it names them it must give both, match the
  // caller's and repeat them in the second reading. In the last row UINT64_MAX + 1 must not wrap
  // to 0, or the id form would look too early and be refused.
  struct Case {
    const char* name;
    PayServerInfo first, second;
    uint32_t activation;
    uint32_t id;
    bool id_form;
    std::string refusal;  // empty: may be broadcast
  } cases[] = {
      {"no values, older form before activation", tip(100), tip(100), 1000, kId, false, ""},
      {"named values, older form before activation", tip(100, 1000, kId), tip(101, 1000, kId), 1000,
       kId, false, ""},
      {"id form once the next block reaches activation", tip(999, 1000, kId), tip(1000, 1000, kId),
       1000, kId, true, ""},
      {"older form at the next block of activation", tip(999), tip(999), 1000, kId, false, kForm},
      {"tip crossed activation between the reads", tip(998), tip(999), 1000, kId, false, kForm},
      {"chain height wins over best height",
       {.best_height = 2000, .chain_height = 10}, tip(10), 1000, kId, false, ""},
      {"never activated, older form", tip(5), tip(5), 2147483647, kId, false, ""},
      {"never activated, id form", tip(5), tip(5), 2147483647, kId, true, kForm},
      {"activation beyond i32", tip(5), tip(5), 2147483648u, kId, false, kParams},
      {"unknown network id", tip(5), tip(5), 1000, 0x54415606, false, kParams},
      {"network id below the range", tip(5), tip(5), 1000, 0x54415600, false, kParams},
      {"first names other values", tip(5, 900, kId), tip(5, 900, kId), 1000, kId, false, kParams},
      {"first names one value", tip(5, 1000), tip(5, 1000), 1000, kId, false, kParams},
      {"second differs from first", tip(5, 1000, kId), tip(5), 1000, kId, false, kParams},
      {"second names values the first did not", tip(5), tip(5, 1000, kId), 1000, kId, false,
       kParams},
      {"saturating tip", tip(UINT64_MAX), tip(UINT64_MAX), 1000, kId, true, ""},
  };
  for (const auto& c : cases) {
    auto verdict =
        PayServerInfo::require_d537_broadcast_form(c.first, c.second, c.activation, c.id, c.id_form);
    if (c.refusal.empty()) {
      // The streamed error() is evaluated only when the check fails, so it is not called on a
      // success.
      EXPECT_TRUE(verdict.has_value()) << c.name << ": " << verdict.error();
    } else {
      ASSERT_FALSE(verdict.has_value()) << c.name;
      EXPECT_EQ(verdict.error(), c.refusal) << c.name;
    }
  }
}

}  // namespace
}  // namespace messenger_onchain_pay::client
