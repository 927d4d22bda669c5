// nlohmann's parser for the DOM side of the wire JSON benchmark, compiled on its own: it takes
// more compilation than the rest of the decoding together. Any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace dom_codec {

// Nothing for text that is not JSON.
std::optional<nlohmann::ordered_json> parse_dom(const std::string& text);

}  // namespace dom_codec
