/*
 * Checks the walk that collects block headers from a known anchor up to a target height, page by
 * page, from a gateway that may answer wrongly. Each page repeats the header it starts from and
 * names a cursor for the next request, and the client compares both with what it has computed
 * itself. A failed comparison ends the walk at once with an error. A budget of rounds, fixed by
 * the first page's advance, bounds a gateway that answers correctly but slowly.
 */
#include "messenger_gateway_client/header_chain.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/header_pages.h"
#include "messenger_registration/testing/chain_fixture.h"

namespace messenger_gateway_client {
namespace {

using Kind = GatewayError::Kind;
using messenger_registration::testing::anchor_of;
using messenger_registration::testing::make_chain;
using testing::FakeGateway;
using testing::HeaderPage;
using testing::ServedPage;
using testing::upper_hex;

// Leaves out the /server/info request, which is also in the recorded paths.
size_t page_requests(const FakeGateway& gateway) {
  size_t n = 0;
  for (const auto& path : gateway.paths()) n += path.starts_with("/headers/chain?") ? 1 : 0;
  return n;
}

// The values fit distance / advance rounded up, plus a quarter of that rounded down, plus 16. For
// 1,000,001 and 1,000 this is 1,001 + 250 + 16 = 1,267. An advance of 0 counts as 1, and a sum too
// large for 64 bits stays at the maximum.
TEST(HeaderChainRoundBudget, Examples) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t distance, advance, budget;
  } cases[] = {
      {10'000, 2'000, 22},
      {1'000'001, 1'000, 1'267},
      {0, 5, 16},
      {0, 0, 16},
      {5, 0, 5 + 1 + 16},
      {kMax, 1, kMax},
      {kMax, 4, (uint64_t(1) << 62) + (uint64_t(1) << 60) + 16},
  };
  for (const auto& c : cases)
    EXPECT_EQ(header_chain_round_budget(c.distance, c.advance), c.budget)
        << c.distance << " " << c.advance;
}

// A generated chain of 40 headers walked from its genesis to height 30 in pages of ten new
// headers; each case damages one page as a misbehaving gateway would.
TEST(HeaderChainWalk, ScriptedGateways) {
  const auto chain = make_chain(40);
  // Three pages cover heights 0 to 10, 10 to 20 and 20 to 30, each with 11 headers because the
  // starting one is repeated.
  const auto good = testing::header_pages(chain, 0, 30, 10);
  ASSERT_EQ(good.size(), 3u);
  // The identity of a real block of this chain, but of none where a page starts or ends, so only
  // its position is wrong.
  const std::string other_hex = display_hex(anchor_of(chain[7]).block_identity);
  auto refused = [](std::string_view text) { return GatewayError::unverified_header_chain(text); };
  using namespace walk_refusal;
  struct Case {
    const char* name;
    // Index of the damaged page. The pages before it are sound, so the walk gets exactly this far.
    size_t page;
    std::function<void(HeaderPage&)> damage;
    // An echoed anchor that differs is Malformed, while a wrong height, start or cursor gives a
    // refusal with its own text. The test tells these apart.
    std::optional<GatewayError> error;  // none: the walk succeeds
  } cases[] = {
      {"honest", 0, [](HeaderPage&) {}, std::nullopt},
      {"upper-case echo and cursor", 1,
       [](HeaderPage& p) {
         // Hex is compared without regard to case, so an upper-case echo or cursor is no mismatch.
         p.anchor = upper_hex(p.anchor);
         p.cursor_anchor = upper_hex(*p.cursor_anchor);
       },
       std::nullopt},
      {"continue_from ignored once reached", 2,
       [&](HeaderPage& p) {
         // Page 2 ends at the target, so no further request is built from its cursor and the false
         // values do no harm.
         p.cursor_anchor = other_hex;
         p.cursor_height = -3;
       },
       std::nullopt},
      {"echo of another anchor", 1, [&](HeaderPage& p) { p.anchor = other_hex; },
       GatewayError(Kind::Malformed)},
      {"echo one digit short", 1, [](HeaderPage& p) { p.anchor.pop_back(); },
       GatewayError(Kind::Malformed)},
      {"count differs", 0, [](HeaderPage& p) { p.count = p.headers.size() + 1; },
       GatewayError(Kind::Malformed)},
      {"no headers", 0,
       [](HeaderPage& p) {
         p.headers.clear();
         p.count = 0;
       },
       GatewayError(Kind::Malformed)},
      {"negative tip", 2, [](HeaderPage& p) { p.tip_height = -1; }, GatewayError(Kind::Malformed)},
      {"negative anchor height", 1, [](HeaderPage& p) { p.anchor_height = -1; },
       GatewayError(Kind::Malformed)},
      {"header that does not decode", 1, [](HeaderPage& p) { p.headers[3].pop_back(); },
       GatewayError(Kind::Malformed)},
      {"anchor height not ours", 1, [](HeaderPage& p) { p.anchor_height += 1; },
       refused(kAnchorHeight)},
      {"another target", 0, [](HeaderPage& p) { p.target_height = 31; }, refused(kTargetHeight)},
      {"starts at another block", 1, [](HeaderPage& p) { p.headers.erase(p.headers.begin()); },
       refused(kWrongStart)},
      {"false claim of reaching", 0, [](HeaderPage& p) { p.reached_target = true; },
       refused(kFalseReach)},
      {"no cursor", 0, [](HeaderPage& p) { p.cursor_anchor.reset(); }, refused(kNoCursor)},
      {"cursor names another block", 1, [&](HeaderPage& p) { p.cursor_anchor = other_hex; },
       refused(kWrongCursor)},
      {"cursor at another height", 1, [](HeaderPage& p) { p.cursor_height -= 1; },
       refused(kWrongCursor)},
      {"cursor at a negative height", 0, [](HeaderPage& p) { p.cursor_height = -1; },
       refused(kWrongCursor)},
      {"no advance", 1,
       [](HeaderPage& p) {
         // Only the repeated starting header is left, and the cursor truthfully names that same
         // block. The page agrees with itself, so only the rule on advancing can refuse it;
         // following the cursor would ask for the same page again.
         p.headers.resize(1);
         p.cursor_anchor = p.anchor;
         p.cursor_height = p.anchor_height;
       },
       refused(kNoAdvance)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGateway gateway;
    // A fresh copy, so that the damage of one case does not reach the next.
    auto pages = good;
    c.damage(pages[c.page].page);
    testing::serve(gateway, pages);
    auto walk = gateway.client().walk_from(anchor_of(chain[0]), 30);
    if (c.error) {
      ASSERT_FALSE(walk.has_value());
      EXPECT_EQ(walk.error(), *c.error);
      EXPECT_EQ(page_requests(gateway), c.page + 1);  // nothing asked after the refusal
      continue;
    }
    ASSERT_TRUE(walk.has_value()) << debug(walk.error());
    EXPECT_EQ(walk->anchor, anchor_of(chain[0]));
    // Heights 0 to 30 are 31 headers: the ones shared by two pages appear once.
    EXPECT_EQ(walk->headers, std::vector(chain.begin(), chain.begin() + 31));
  }
}

TEST(HeaderChainWalk, StatusAndMissingPagesAreReturnedUnchanged) {
  const auto chain = make_chain(12);
  FakeGateway gateway;
  auto pages = testing::header_pages(chain, 0, 11, 5);
  gateway.answer(pages[0].path, {.status = 500, .body = "{}"});
  EXPECT_EQ(gateway.client().walk_from(anchor_of(chain[0]), 11).error(), GatewayError::status(500));
  // Only the first page is served, so the second request meets the fake gateway's 404 and the
  // headers already collected are not returned.
  FakeGateway partial;
  testing::serve(partial, {pages[0]});
  EXPECT_EQ(partial.client().walk_from(anchor_of(chain[0]), 11).error(), GatewayError::status(404));
}

// A distance of zero still takes one page, and the result holds the anchor's own header instead of
// being empty.
TEST(HeaderChainWalk, TargetAtTheAnchorIsOneHeader) {
  const auto chain = make_chain(12);
  FakeGateway gateway;
  auto pages = testing::header_pages(chain, 5, 5, 10);
  ASSERT_EQ(pages.size(), 1u);
  testing::serve(gateway, pages);
  auto walk = MUST(gateway.client().walk_from(anchor_of(chain[5]), 5));
  EXPECT_EQ(walk.headers, std::vector{chain[5]});
}

// Distance 10,000 and a first page advancing 2,000 allow 22 pages; a gateway that then
// advances one header a page is refused before the 23rd request.
TEST(HeaderChainWalk, RoundBudgetFixedByTheFirstPage) {
  // 2,100 headers are enough although the target is 10,000: the walk ends near height 2,021, after
  // the first page and 21 single steps.
  const auto chain = make_chain(2'100);
  FakeGateway gateway;
  auto first = testing::header_pages(chain, 0, 10'000, 2'000);
  // Each of these pages is correct and advances, so no check on a single page refuses them.
  // Without the budget the remaining 8,000 headers would take 8,000 requests.
  auto slow = testing::header_pages(chain, 2'000, 10'000, 1);
  testing::serve(gateway, {first[0]});
  testing::serve(gateway, slow);
  auto walk = gateway.client().walk_from(anchor_of(chain[0]), 10'000);
  EXPECT_EQ(walk.error(), GatewayError::unverified_header_chain(walk_refusal::kRoundLimit));
  // 10,000 / 2,000 = 5, a quarter of it rounded down is 1, and 16 more make 22. The first page
  // counts as one of them.
  EXPECT_EQ(page_requests(gateway), 22u);
}

}  // namespace
}  // namespace messenger_gateway_client
