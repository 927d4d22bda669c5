/*
 * Reads an HTTP response body under a byte limit and reports each failure as text starting with
 * "body:". The declared Content-Length is judged first and the read itself is capped as well, so a
 * body that outgrows the limit is refused whatever its headers announced.
 */
#include "messenger_relay_server/response_body.h"

#include "http/capped_body.h"

namespace messenger_relay_server::response_body {

base::Result<base::Bytes, std::string> read_capped_body(http::Response response, uint64_t limit) {
  auto lengths = response.header_values("content-length");
  // Checked before the response is moved into the read, so a refused header ends the call with no
  // body read here.
  if (auto checked = http::check_content_lengths(lengths, limit); !checked) {
    if (checked.error().kind == http::BodyRefusal::Kind::OverCap) {
      return base::fail("body: Content-Length exceeds " + std::to_string(limit) + " byte limit");
    }
    return base::fail(std::string("body: invalid Content-Length"));
  }
  auto body = http::read_body_under_cap(std::move(response), limit);
  if (body) return std::move(body).value();
  if (body.error().kind == http::BodyRefusal::Kind::OverCap) {
    return base::fail("body: exceeds " + std::to_string(limit) + " byte limit");
  }
  return base::fail("body: " + std::string(http::display(body.error().read_error)));
}

}  // namespace messenger_relay_server::response_body
