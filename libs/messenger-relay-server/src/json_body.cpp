/*
 * Turns failures to read a JSON request body into answers: 415 for the wrong content type, 400 for
 * text that is not valid JSON, 422 for valid JSON that does not fit the target type.
 */
#include "messenger_relay_server/json_body.h"

#include <optional>

#include "json/reader.h"

namespace messenger_relay_server {

http::server::Response json_content_type_rejection() {
  return http::server::Response::text(415,
                                      "Expected request with `Content-Type: application/json`");
}

namespace {

bool is_syntax(const wire_json::JsonError& error) {
  using Kind = wire_json::JsonErrorKind;
  return error.kind == Kind::Syntax || error.kind == Kind::InvalidString ||
         error.kind == Kind::TooDeep || error.kind == Kind::TrailingText;
}

// The first syntax fault of the whole text, if any.
std::optional<wire_json::JsonError> syntax_fault(std::string_view body) {
  wire_json::Reader reader(body);
  auto checked = reader.skip_value();
  // skip_value stops after one value; finish catches text left behind it.
  if (checked) checked = reader.finish();
  if (checked) return std::nullopt;
  return std::move(checked).error();
}

}  // namespace

http::server::Response json_rejection(const wire_json::JsonError& error, std::string_view body) {
  std::optional<wire_json::JsonError> syntax;
  if (is_syntax(error)) {
    syntax = error;
  } else {
    // The decoder may stop at a wrong type before it meets a syntax fault further on, so the whole
    // body is read again: {"token":5 without its closing brace is a 400, not a 422.
    syntax = syntax_fault(body);
  }
  if (syntax) {
    return http::server::Response::text(
        400, "Failed to parse the request body as JSON: " + wire_json::display(*syntax));
  }
  return http::server::Response::text(
      422,
      "Failed to deserialize the JSON body into the target type: " + wire_json::display(error));
}

}  // namespace messenger_relay_server
