// The entity tag of a served relay list: the quoted SHA-256 (lower-case hex) of the list's bytes
// as the source serves them. A source sends it as ETag and answers 304 without a body to a
// request whose If-None-Match names it, so that a client that holds the same bytes learns that
// nothing changed for the price of one small answer. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"

namespace messenger_registration::relays {

inline constexpr std::string_view kEntityTagHeader = "etag";
inline constexpr std::string_view kIfNoneMatchHeader = "if-none-match";

// "\"<64 hex digits>\"".
std::string relay_list_tag(base::ByteView list);

// Whether an If-None-Match value names `tag`: one of its comma-separated tags equals it (a weak
// "W/" prefix ignored), or it is "*".
bool names_tag(std::string_view if_none_match, std::string_view tag);

}  // namespace messenger_registration::relays
