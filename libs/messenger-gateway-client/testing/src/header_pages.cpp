/*
 * Cuts a test chain into the pages of a header download and installs them as canned JSON answers
 * on a FakeGateway. header_pages walks the chain, starting a page at the block where the one
 * before it ended, and pairs the page with the request path built by header_chain_path. serve then
 * renders the pairs through header_page_body, so a client that follows the cursor from page to
 * page asks for exactly the paths installed here.
 */
#include "messenger_gateway_client/testing/header_pages.h"

#include <algorithm>

#include "base/encoding.h"
#include "messenger_registration/spv_pow.h"

namespace messenger_gateway_client::testing {

std::string header_page_body(const HeaderPage& page) {
  std::string headers;
  for (const auto& h : page.headers) headers += (headers.empty() ? "\"" : ",\"") + h + "\"";
  std::string cursor = "null";
  // The cursor stays JSON null unless cursor_anchor is set; cursor_height alone has no effect.
  if (page.cursor_anchor)
    cursor = R"({"anchor":")" + *page.cursor_anchor + R"(","height":)" +
             std::to_string(page.cursor_height) + "}";
  // Text is joined without JSON escaping, so the page's strings must hold no quotes or
  // backslashes. A set count overrides the real number of headers, which lets a page declare a
  // count that does not match its list.
  return R"({"anchor":")" + page.anchor + R"(","anchor_height":)" +
         std::to_string(page.anchor_height) + R"(,"target_height":)" +
         std::to_string(page.target_height) + R"(,"count":)" +
         std::to_string(page.count.value_or(page.headers.size())) + R"(,"headers":[)" + headers +
         R"(],"reached_target":)" + (page.reached_target ? "true" : "false") +
         R"(,"continue_from":)" + cursor + R"(,"tip_height":)" + std::to_string(page.tip_height) +
         "}";
}

std::string header_chain_path(const Hash32& anchor, uint64_t target) {
  return "/headers/chain?anchor=" + display_hex(anchor) + "&to_height=" + std::to_string(target);
}

// Needs a non-empty chain and a from below its size, because both are used as indices unchecked.
std::vector<ServedPage> header_pages(const std::vector<BlockHeader>& chain, size_t from,
                                     uint64_t target, size_t per_page) {
  std::vector<ServedPage> pages;
  size_t start = from;
  for (;;) {
    // A page includes its anchor block, so it holds up to per_page + 1 headers and neighbouring
    // pages share one. With 10 blocks, from 0, per_page 4 and the last block as target, the pages
    // cover indices 0-4, 4-8 and 8-9.
    size_t last = std::min(start + per_page, chain.size() - 1);
    while (last > start && chain[last].height > target) --last;
    Hash32 anchor = messenger_registration::spv::block_identity(chain[start]);
    HeaderPage page{.anchor = display_hex(anchor),
                    .anchor_height = chain[start].height,
                    .target_height = int64_t(target),
                    .reached_target = chain[last].height == target,
                    .tip_height = chain.back().height};
    for (size_t i = start; i <= last; ++i) {
      auto wire = chain[i].to_wire();
      page.headers.push_back(base::to_hex(base::ByteView(wire)));
    }
    if (!page.reached_target) {
      page.cursor_anchor = display_hex(messenger_registration::spv::block_identity(chain[last]));
      page.cursor_height = chain[last].height;
    }
    pages.push_back({header_chain_path(anchor, target), std::move(page)});
    // Without the second test a target above the chain's tip would loop forever. In that case the
    // last page holds one header and its cursor points back at its own anchor.
    if (pages.back().page.reached_target || last == start) return pages;
    start = last;
  }
}

void serve(FakeGateway& gateway, const std::vector<ServedPage>& pages) {
  for (const auto& p : pages) gateway.answer_json(p.path, header_page_body(p.page));
}

}  // namespace messenger_gateway_client::testing
