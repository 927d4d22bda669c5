/*
 * Carries a request from buffered bytes to a plain Request, or to the answer for a failed read. A
 * fresh parser gets its limits from limit_parser; once the head is read, parse_body is called with
 * the held bytes, again after each NeedMore when more have arrived, the caller first dropping the
 * bytes reported as consumed. On Done the message goes through to_request, and on Failed the error
 * goes through refusal_for.
 */
#include "http/server/request_parser.h"

#include <algorithm>
#include <stdexcept>

#include "http/server/faults.h"

namespace http::server {

namespace bhttp = boost::beast::http;

void limit_parser(RequestParser& parser, const ServerOptions& options) {
  parser.header_limit(options.header_limit);
  parser.body_limit(options.body_limit);
}

namespace {

class FaultCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "http.server.fault"; }
  std::string message(int) const override { return "connection fault"; }
};

const FaultCategory& fault_category() {
  // Error categories are compared by address, so a single instance is needed for two fault errors
  // to be equal.
  static const FaultCategory category;
  return category;
}

}  // namespace

// The value is nonzero because an error_code of 0 would count as success.
boost::system::error_code fault_error() { return {1, fault_category()}; }

BodyStep parse_body(RequestParser& parser, std::string_view held, const ServerOptions& options) {
  // At least 1, since with a limit of 0 no byte would ever be offered.
  const size_t window = std::max<size_t>(options.header_limit, 1);
  size_t consumed = 0;
  // Captures `consumed` by reference, so each result, failures included, reports the bytes taken
  // up to that moment.
  auto step = [&](BodyStep::Kind kind, boost::system::error_code ec = {}) {
    return BodyStep{kind, ec, consumed};
  };
  try {
    while (!parser.is_done()) {
      size_t left = held.size() - consumed;
      if (left == 0) return step(BodyStep::Kind::NeedMore);
      size_t offered = std::min(left, window);
      boost::system::error_code ec;
      size_t used = parser.put(boost::asio::buffer(held.data() + consumed, offered), ec);
      consumed += used;
      if (ec == bhttp::error::need_more) {
        // The parser waits for the end of a line or of the trailers: more than the window of
        // them is refused rather than buffered.
        if (used == 0 && offered == window)
          return step(BodyStep::Kind::Failed, bhttp::error::header_limit);
        // An incomplete line shorter than the window: the caller must keep these bytes and offer
        // them again with more behind them. If some bytes were taken, the loop goes on with the
        // rest.
        if (used == 0) return step(BodyStep::Kind::NeedMore);
        continue;
      }
      if (ec) return step(BodyStep::Kind::Failed, ec);
    }
    return step(BodyStep::Kind::Done);
  } catch (const std::length_error&) {
    count_connection_fault();
    return step(BodyStep::Kind::Failed, bhttp::error::header_limit);
  } catch (...) {
    count_connection_fault();
    return step(BodyStep::Kind::Failed, fault_error());
  }
}

std::optional<Response> refusal_for(const boost::system::error_code& ec,
                                    const ServerOptions& options) {
  if (ec == fault_error()) return Response::empty(500);
  // This and the next test must precede the general one: both errors share the category of the
  // parse errors and would otherwise be answered 400.
  if (ec == bhttp::error::body_limit) return Response::text(413, options.body_too_large_text);
  if (ec == bhttp::error::header_limit) return Response::empty(431);
  bool parse_error = ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
                     ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
  if (parse_error) return Response::empty(400);
  return std::nullopt;
}

std::string path_of_target(std::string_view target) {
  std::string_view rest = target.substr(0, target.find('?'));
  // Absolute form (RFC 9112, 3.2.2): "http://host[:port]/path", scheme in any case.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (rest.size() < scheme.size()) continue;
    bool same = true;
    for (size_t i = 0; i < scheme.size(); ++i) {
      char c = rest[i];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      same = same && c == scheme[i];
    }
    if (!same) continue;
    size_t slash = rest.find('/', scheme.size());
    return slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  }
  return std::string(rest);
}

Request to_request(bhttp::request<bhttp::string_body> message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.path = path_of_target(request.target);
  // A repeated header stays as separate fields in the order received.
  for (const auto& field : message) {
    request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  request.body = std::move(message.body());
  return request;
}

}  // namespace http::server
