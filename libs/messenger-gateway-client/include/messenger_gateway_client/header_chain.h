// Walking the header chain forward from an anchor: one page of headers as the gateway sends it
// (`RawHeaderChain`), the page after its shape checks (`HeaderChainPage`), and the most pages a
// walk may ask for. The walk checks continuity only (heights, the block each page starts at,
// cursors, the round limit); linkage, difficulty and proof of work are the proving step's.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_registration/block_header.h"
#include "messenger_registration/chainproof.h"

namespace messenger_gateway_client {

// Where the next page must start: the page's last block (display hex) and its height.
struct HeaderChainCursor {
  static constexpr std::string_view kJsonName = "HeaderChainCursor";
  std::string anchor;
  int64_t height = 0;
  template <class V>
  void fields(V& v) {
    v("anchor", anchor);
    v("height", height);
  }
};

// One page as it arrives ("/headers/chain?anchor=..&to_height=..").
struct RawHeaderChain {
  static constexpr std::string_view kJsonName = "RawHeaderChain";
  std::string anchor;
  int64_t anchor_height = 0;
  int64_t target_height = 0;
  uint64_t count = 0;
  std::vector<std::string> headers;
  bool reached_target = false;
  std::optional<HeaderChainCursor> continue_from;
  int64_t tip_height = 0;
  template <class V>
  void fields(V& v) {
    v("anchor", anchor);
    v("anchor_height", anchor_height);
    v("target_height", target_height);
    v("count", count);
    v("headers", headers);
    v("reached_target", reached_target);
    v("continue_from", continue_from);
    v("tip_height", tip_height);
  }
};

struct PageCursor {
  std::string anchor;
  uint64_t height = 0;
};

// A page that passed its shape checks: at least one decoded header, heights not negative, the
// anchor echoed.
struct HeaderChainPage {
  std::vector<messenger_registration::headerchain::BlockHeader> headers;
  std::optional<PageCursor> cursor;
  uint64_t anchor_height = 0;
  uint64_t target_height = 0;
  uint64_t tip_height = 0;
  bool reached_target = false;
};

// What a walk hands to the proving step: the anchor it was given and every header from the
// anchor's own to the one at the target height, each once.
struct WalkedSegment {
  messenger_registration::chainproof::Anchor anchor;
  std::vector<messenger_registration::headerchain::BlockHeader> headers;
};

// The most pages a walk may request, fixed by its first page: r = ceil(distance / step) with
// step = advance (1 when 0), then r + floor(r / 4) + 16, saturating.
uint64_t header_chain_round_budget(uint64_t distance, uint64_t advance);

// The walk's refusals (the detail of UnverifiedHeaderChain).
namespace walk_refusal {
inline constexpr std::string_view kAnchorHeight =
    "the gateway's height for the block we anchored on is not the one we trust";
inline constexpr std::string_view kTargetHeight =
    "the gateway answered about a different target height";
inline constexpr std::string_view kEmptySegment = "empty header segment";
inline constexpr std::string_view kWrongStart =
    "the segment does not start at the block we anchored on";
inline constexpr std::string_view kFalseReach =
    "the gateway claims it reached the target while its last header is at another height";
inline constexpr std::string_view kNoCursor =
    "the gateway did not reach the target and named no cursor to continue from";
inline constexpr std::string_view kWrongCursor =
    "the cursor to continue from is not the block we just verified";
inline constexpr std::string_view kNoAdvance = "the segment did not advance past the anchor";
inline constexpr std::string_view kRoundLimit =
    "the header chain did not reach the proof's block within the round limit";
}  // namespace walk_refusal

}  // namespace messenger_gateway_client
