// Header pages served from a generated chain, in the gateway's JSON form, with every field
// open to damage before the page is served. For tests only; plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_registration/block_header.h"

namespace messenger_gateway_client::testing {

using messenger_registration::headerchain::BlockHeader;

struct HeaderPage {
  std::string anchor;  // display hex
  int64_t anchor_height = 0;
  int64_t target_height = 0;
  std::optional<uint64_t> count;  // the number of headers when unset
  std::vector<std::string> headers;
  bool reached_target = false;
  std::optional<std::string> cursor_anchor;  // no cursor when unset
  int64_t cursor_height = 0;
  int64_t tip_height = 0;
};

// The page's JSON body.
std::string header_page_body(const HeaderPage& page);
// The path the client asks for a page from `anchor` (internal order) towards `target`.
std::string header_chain_path(const Hash32& anchor, uint64_t target);

struct ServedPage {
  std::string path;
  HeaderPage page;
};

// An honest gateway's pages of `chain` (chain[i] at height chain[i].height) from index `from`
// to the header at height `target`: each page starts at the previous page's last header and
// adds up to `per_page` headers; the cursor names its last header until the target is reached.
std::vector<ServedPage> header_pages(const std::vector<BlockHeader>& chain, size_t from,
                                     uint64_t target, size_t per_page);
void serve(FakeGateway& gateway, const std::vector<ServedPage>& pages);

}  // namespace messenger_gateway_client::testing
