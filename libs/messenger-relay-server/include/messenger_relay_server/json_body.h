// Reading a route's JSON request body into a wire record, with the relay's 415, 400 and 422
// answers for a body of the wrong type, syntax or shape. Stateless; any thread.
#pragma once

#include <string_view>

#include "base/result.h"
#include "http/server/message.h"
#include "json/codec.h"

namespace messenger_relay_server {

// 415: the request does not declare a JSON body.
http::server::Response json_content_type_rejection();
// 400 for text that is not JSON, 422 for JSON of the wrong shape; the reader's message follows.
// `error` is the typed reader's first fault in `body`; since it stops there, the rest of the
// body is checked for syntax before a shape fault is answered, so that a syntax error anywhere
// wins.
http::server::Response json_rejection(const wire_json::JsonError& error, std::string_view body);

template <class T>
base::Result<T, http::server::Response> json_body(const http::server::Request& request) {
  if (!http::server::has_json_content_type(request)) {
    return base::fail(json_content_type_rejection());
  }
  auto parsed = wire_json::from_json<T>(std::string_view(request.body));
  if (!parsed) return base::fail(json_rejection(parsed.error(), request.body));
  return std::move(parsed).value();
}

}  // namespace messenger_relay_server
