#include "messenger_relay_server/json_body.h"

namespace messenger_relay_server {

http::server::Response json_content_type_rejection() {
  return http::server::Response::text(415,
                                      "Expected request with `Content-Type: application/json`");
}

http::server::Response json_rejection(const wire_json::JsonError& error) {
  using Kind = wire_json::JsonErrorKind;
  bool syntax = error.kind == Kind::Syntax || error.kind == Kind::InvalidString ||
                error.kind == Kind::TooDeep || error.kind == Kind::TrailingText;
  if (syntax) {
    return http::server::Response::text(
        400, "Failed to parse the request body as JSON: " + wire_json::display(error));
  }
  return http::server::Response::text(
      422,
      "Failed to deserialize the JSON body into the target type: " + wire_json::display(error));
}

}  // namespace messenger_relay_server
