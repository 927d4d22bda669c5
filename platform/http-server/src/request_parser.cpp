#include "http/server/request_parser.h"

namespace http::server {

namespace bhttp = boost::beast::http;

void limit_parser(RequestParser& parser, const ServerOptions& options) {
  parser.header_limit(options.header_limit);
  parser.body_limit(options.body_limit);
}

std::optional<Response> refusal_for(const boost::system::error_code& ec,
                                    const ServerOptions& options) {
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
  for (const auto& field : message) {
    request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  request.body = std::move(message.body());
  return request;
}

}  // namespace http::server
