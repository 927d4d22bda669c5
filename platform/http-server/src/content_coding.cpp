/*
 * Decides whether a client takes a content coding, and produces Brotli bodies for those that do.
 * accepts_coding reads the request's headers, compressed makes the encoded body, and
 * with_compressed_body puts it into a response with the headers that describe it. The three share
 * no state: the caller joins them, and sends the plain body when compressed gives nothing.
 */
#include "http/server/content_coding.h"

#include <brotli/encode.h>

#include <cctype>

namespace http::server {

namespace {

// Fast enough to compress a relay list naming tens of thousands of relays on the answering
// thread's budget, and still a fraction of its size: such lists are mostly repeated keys.
constexpr int kQuality = 5;

std::string_view without_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because tolower is undefined for a negative char, which bytes above 127
    // can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A weight of zero: "q=0", "q=0.", "q=0.0" and so on.
bool refused_by_weight(std::string_view parameters) {
  while (!parameters.empty()) {
    size_t semicolon = parameters.find(';');
    std::string_view parameter = without_blanks(parameters.substr(0, semicolon));
    if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
        parameter[1] == '=') {
      // The first "q" parameter settles the matter. In "0.5" the search finds the "5", so the
      // coding is not refused; "0.00" holds nothing but zeros and dots, so it is.
      std::string_view weight = parameter.substr(2);
      return !weight.empty() && weight.find_first_not_of("0.") == std::string_view::npos;
    }
    if (semicolon == std::string_view::npos) break;
    parameters.remove_prefix(semicolon + 1);
  }
  return false;
}

}  // namespace

bool accepts_coding(const Request& request, std::string_view coding) {
  for (const auto& field : request.headers) {
    if (!same_ignoring_case(field.name, "accept-encoding")) continue;
    std::string_view rest = field.value;
    while (true) {
      size_t comma = rest.find(',');
      std::string_view entry = rest.substr(0, comma);
      size_t semicolon = entry.find(';');
      std::string_view name = without_blanks(entry.substr(0, semicolon));
      // Without a semicolon, npos + 1 would wrap to 0 and pass the whole entry off as its
      // parameters.
      std::string_view parameters =
          semicolon == std::string_view::npos ? std::string_view() : entry.substr(semicolon + 1);
      // For "br", the value "gzip, br;q=0.5" succeeds at its second entry, while "br;q=0" alone
      // falls through to false, as does a request without the header.
      if ((same_ignoring_case(name, coding) || name == "*") && !refused_by_weight(parameters)) {
        return true;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

std::optional<std::string> compressed(std::string_view body) {
  std::string out(BrotliEncoderMaxCompressedSize(body.size()), '\0');
  // Brotli reports a bound of 0 when the size would overflow.
  if (out.empty()) return std::nullopt;
  // Passed in as the room in `out`, then overwritten with the bytes written, to which `out` is
  // cut.
  size_t size = out.size();
  if (!BrotliEncoderCompress(kQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                             reinterpret_cast<const uint8_t*>(body.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

Response with_compressed_body(Response response, std::string encoded) {
  response.body = std::move(encoded);
  response.headers.push_back({"content-encoding", std::string(kCompressedCoding)});
  // Tells caches that the body depends on the request's accept-encoding, so that they do not hand
  // it to a client that cannot decode it.
  response.headers.push_back({"vary", "accept-encoding"});
  return response;
}

}  // namespace http::server
