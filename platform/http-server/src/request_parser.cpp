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

Request to_request(bhttp::request<bhttp::string_body> message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.path = request.target.substr(0, request.target.find('?'));
  for (const auto& field : message) {
    request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  request.body = std::move(message.body());
  return request;
}

}  // namespace http::server
