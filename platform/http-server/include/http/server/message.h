// The request a handler receives and the response it gives back, as plain values independent
// of the wire library. Not thread-safe by themselves; each is owned by one handler at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http::server {

struct Field {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // path and query as sent
  std::string path;    // the target before any "?"
  std::vector<Field> headers;
  std::string body;
  // Path parameters named by the matched route's "{name}" segments, percent-decoded.
  std::vector<std::pair<std::string, std::string>> params;

  // The first value of a header, its name compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
  std::optional<std::string_view> param(std::string_view name) const;
};

struct Response {
  unsigned status = 200;
  std::vector<Field> headers;
  std::string body;

  static Response empty(unsigned status) { return {status, {}, {}}; }
  // A body with its "content-type".
  static Response with_body(unsigned status, std::string_view content_type, std::string body) {
    return {status, {{"content-type", std::string(content_type)}}, std::move(body)};
  }
  // A body of type "text/plain; charset=utf-8".
  static Response text(unsigned status, std::string body) {
    return with_body(status, "text/plain; charset=utf-8", std::move(body));
  }
};

// True when the request declares a JSON body: "application/json" or "application/<x>+json",
// parameters after ";" allowed, ASCII case ignored.
bool has_json_content_type(const Request& request);

}  // namespace http::server
