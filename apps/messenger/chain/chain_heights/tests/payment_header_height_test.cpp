// The payment server's height against the proven one: every condition of the agreement on its
// own, the floor, and the edge of the 32-bit block height.
#include "messenger_app/chain_heights/payment_header_height.h"

#include <gtest/gtest.h>

namespace {

using messenger_app::registration::require_payment_header_height;
using messenger_onchain_pay::client::PayServerInfo;

// The refusal texts are spelled out in full and compared whole, so a change of wording in the
// implementation fails these tests until it is repeated here.
constexpr std::string_view kMismatch =
    "D-537: высота шлюза не совпадает с проверенной цепью; синхронизируйте заголовки перед "
    "оплатой";
constexpr std::string_view kRange = "D-537: height exceeds consensus range";

// The floor is inclusive: 500 passes with a floor of 500 and is refused with 501. The last row
// breaks both the agreement and the range, which fixes the order of the two checks.
TEST(PaymentHeaderHeight, AgreementFloorAndRange) {
  // 2^32 - 1, the largest value the 32-bit result can hold; one more must be refused, not wrapped
  // to 0.
  const uint64_t kTop = 4'294'967'295;
  const struct {
    const char* name;
    uint64_t best;
    std::optional<uint64_t> chain;
    std::optional<uint64_t> proven;
    std::optional<uint64_t> floor;
    std::string_view refusal;  // empty: accepted at `best`
  } cases[] = {
      {"all agree", 500, std::nullopt, 500, std::nullopt, ""},
      {"chain height given and equal", 500, 500, 500, 500, ""},
      {"at the floor", 500, std::nullopt, 500, 500, ""},
      {"nothing proven", 500, std::nullopt, std::nullopt, std::nullopt, kMismatch},
      {"chain height differs from best", 500, 501, 500, std::nullopt, kMismatch},
      {"proven elsewhere", 500, std::nullopt, 499, std::nullopt, kMismatch},
      {"below the floor", 500, std::nullopt, 500, 501, kMismatch},
      {"the largest block height", kTop, kTop, kTop, std::nullopt, ""},
      {"2^32", kTop + 1, std::nullopt, kTop + 1, std::nullopt, kRange},
      {"a mismatch is told before the range", kTop + 1, kTop + 2, kTop + 1, std::nullopt,
       kMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row without a chain height leaves that field empty, so the agreement is exercised with and
    // without it.
    const PayServerInfo info{.best_height = c.best, .chain_height = c.chain};
    const auto height = require_payment_header_height(info, c.proven, c.floor);
    if (c.refusal.empty()) {
      // ASSERT leaves the test at once, so the value is not dereferenced when the call was
      // refused; the remaining rows then do not run.
      ASSERT_TRUE(height.has_value()) << height.error();
      // The result is compared with the 64-bit input, so a narrowing that lost bits would show.
      EXPECT_EQ(*height, c.best);
    } else {
      ASSERT_FALSE(height.has_value());
      EXPECT_EQ(height.error(), c.refusal);
    }
  }
}

}  // namespace
