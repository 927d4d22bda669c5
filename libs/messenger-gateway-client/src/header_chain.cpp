/*
 * Fetches block headers page by page from a known block up to a target height and joins them into
 * one run. header_chain requests and decodes a single page, checking that it is well formed;
 * walk_from calls it in a loop and checks that each page continues exactly where the previous one
 * ended. The number of pages is limited by a budget worked out from the first page's advance.
 * Proof of work is not checked here, so a finished walk still has to be proven by its caller.
 */
#include "messenger_gateway_client/header_chain.h"

#include <limits>

#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/spv_pow.h"

namespace messenger_gateway_client {

namespace {

using Kind = GatewayError::Kind;
using messenger_registration::chainproof::Anchor;
using messenger_registration::headerchain::BlockHeader;

// Compares with the room left above a, since a + b itself would wrap around before it could be
// tested.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

GatewayError refused(std::string_view text) { return GatewayError::unverified_header_chain(text); }

}  // namespace

// Pages allowed for a walk: the distance divided by the advance and rounded up, plus a quarter,
// plus 16. A distance of 1000 with an advance of 300 gives 4 + 1 + 16 = 21. An advance of 0 counts
// as 1 to avoid dividing by zero, and huge distances saturate instead of wrapping to a small
// budget.
uint64_t header_chain_round_budget(uint64_t distance, uint64_t advance) {
  uint64_t step = advance == 0 ? 1 : advance;
  uint64_t rounds = distance / step + (distance % step != 0 ? 1 : 0);
  return saturating_add(saturating_add(rounds, rounds / 4), 16);
}

base::Result<HeaderChainPage, GatewayError> GatewayClient::header_chain(
    const Hash32& anchor, uint64_t target_height, std::stop_token stop) const {
  std::string anchor_hex = display_hex(anchor);
  RawHeaderChain raw = TRY(get_json<RawHeaderChain>(
      "/headers/chain?anchor=" + anchor_hex + "&to_height=" + std::to_string(target_height),
      std::move(stop)));
  const GatewayError malformed(Kind::Malformed);
  // The answer must repeat the anchor that was asked for, and its stated count must match the
  // headers it carries.
  if (!same_hex(raw.anchor, anchor_hex)) return base::fail(malformed);
  if (raw.headers.empty() || raw.count != raw.headers.size()) return base::fail(malformed);
  // Tested before the casts below, where -1 would turn into the largest 64-bit height.
  if (raw.anchor_height < 0 || raw.target_height < 0 || raw.tip_height < 0)
    return base::fail(malformed);
  auto headers = messenger_registration::headerchain::parse_headers_hex(raw.headers);
  if (!headers) return base::fail(malformed);
  HeaderChainPage page{.headers = std::move(headers).value(),
                       .anchor_height = uint64_t(raw.anchor_height),
                       .target_height = uint64_t(raw.target_height),
                       .tip_height = uint64_t(raw.tip_height),
                       .reached_target = raw.reached_target};
  if (raw.continue_from) {
    // A negative cursor height cannot name the block just verified (header heights are 32-bit):
    // it is kept out of their range so that the walk refuses it with the cursor text.
    bool negative = raw.continue_from->height < 0;
    page.cursor = PageCursor{.anchor = std::move(raw.continue_from->anchor),
                             .height = negative ? std::numeric_limits<uint64_t>::max()
                                                : uint64_t(raw.continue_from->height)};
  }
  return page;
}

base::Result<WalkedSegment, GatewayError> GatewayClient::walk_from(const Anchor& anchor,
                                                                   uint64_t target_height,
                                                                   std::stop_token stop) const {
  using namespace walk_refusal;
  // The walk keeps its starting anchor, and its first header is the anchor block's own, so the run
  // begins with a block the caller already knows.
  WalkedSegment walk{.anchor = anchor, .headers = {}};
  Hash32 current_id = anchor.block_identity;
  uint64_t current_height = anchor.height;
  uint64_t pages = 0;
  std::optional<uint64_t> budget;
  for (;;) {
    if (budget && pages >= *budget) return base::fail(refused(kRoundLimit));
    ++pages;
    // The stop token is copied, not moved, because every round of the loop needs it.
    HeaderChainPage page = TRY(header_chain(current_id, target_height, stop));
    if (page.anchor_height != current_height) return base::fail(refused(kAnchorHeight));
    if (page.target_height != target_height) return base::fail(refused(kTargetHeight));
    if (page.headers.empty()) return base::fail(refused(kEmptySegment));
    // A page starts with the block it was requested from. Matching the identity ties the page to
    // the last block of the previous one.
    if (messenger_registration::spv::block_identity(page.headers.front()) != current_id)
      return base::fail(refused(kWrongStart));
    // A page of one header holds only the starting block, whose height is already known.
    uint64_t last_height = page.headers.size() == 1 ? current_height : page.headers.back().height;
    Hash32 last_id = messenger_registration::spv::block_identity(page.headers.back());
    // Later pages repeat the last header already held, so it is skipped to keep the run free of
    // duplicates.
    auto first_new = walk.headers.empty() ? page.headers.begin() : page.headers.begin() + 1;
    walk.headers.insert(walk.headers.end(), std::make_move_iterator(first_new),
                        std::make_move_iterator(page.headers.end()));
    if (page.reached_target) {
      if (last_height != target_height) return base::fail(refused(kFalseReach));
      return walk;
    }
    if (!page.cursor) return base::fail(refused(kNoCursor));
    // The cursor must name the last header received, by both identity and height; otherwise the
    // next page could leave a gap or move to another branch.
    if (!same_hex(page.cursor->anchor, display_hex(last_id)) || page.cursor->height != last_height)
      return base::fail(refused(kWrongCursor));
    // A page holding only its starting block ends here. The check also keeps the subtraction below
    // from wrapping and guarantees that each round climbs.
    if (page.cursor->height <= current_height) return base::fail(refused(kNoAdvance));
    // Set once, from the first page's advance. From height 1000 to 5000 with a first cursor at
    // 1500, the distance is 4000 and the advance 500, so 8 + 2 + 16 = 26 pages are allowed, the
    // first one included.
    if (!budget) {
      uint64_t distance = target_height > current_height ? target_height - current_height : 0;
      budget = header_chain_round_budget(distance, page.cursor->height - current_height);
    }
    current_id = last_id;
    current_height = page.cursor->height;
  }
}

}  // namespace messenger_gateway_client
