#include "dom_parse.h"

#include <nlohmann/json.hpp>

namespace dom_codec {

// The DOM builder that ordered_json::parse runs when it has no callback, driven by nlohmann's
// text parser directly: parse() compiles the callback builder as well, whichever it runs, and
// sax_parse() every binary format's reader, each for nothing here. Errors come back as a failed
// parse rather than as exceptions, the same texts refused.
std::optional<nlohmann::ordered_json> parse_dom(const std::string& text) {
  namespace detail = nlohmann::detail;
  using Json = nlohmann::ordered_json;
  Json dom;
  detail::json_sax_dom_parser<Json> builder(dom, /*allow_exceptions=*/false);
  detail::parser<Json, detail::iterator_input_adapter<const char*>> parser(
      detail::input_adapter(text.data(), text.data() + text.size()), /*cb=*/nullptr,
      /*allow_exceptions=*/false, /*skip_comments=*/false);
  if (!parser.sax_parse(&builder, /*strict=*/true)) return std::nullopt;
  return dom;
}

}  // namespace dom_codec
