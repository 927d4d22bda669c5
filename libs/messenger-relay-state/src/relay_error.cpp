/*
 * Turns relay errors into HTTP answers. err writes the error's text into a JSON body and takes the
 * status from a table indexed by the enum's number, so the table must keep the enum's order.
 */
#include "messenger_relay_server/relay_error.h"

#include <array>
#include <cstdint>

#include "json/writer.h"

namespace messenger_relay_server {

namespace {

// Indexed by the variant number of RelayError.
constexpr std::array<uint16_t, 14> kStatus = {413, 507, 507, 429, 409, 404, 403,
                                              401, 401, 400, 410, 500, 507, 503};

// Seconds a client should wait before it writes to a full store again.
constexpr std::string_view kFullRetryAfter = "60";

}  // namespace

// at() throws for a number past the table's end, so a new variant needs its own entry.
unsigned http_status(RelayError error) { return kStatus.at(static_cast<size_t>(error)); }

bool is_store_failure(RelayError error) {
  return error == RelayError::Internal || error == RelayError::StorageFull ||
         error == RelayError::StoreDamaged;
}

http::server::Response json_answer(std::string body, unsigned status) {
  return http::server::Response::with_body(status, "application/json", std::move(body));
}

http::server::Response err(RelayError error) {
  wire_json::Writer w;
  w.begin_object();
  w.key("error");
  w.string(messenger_relay_store::display(error));
  w.end_object();
  auto answer = json_answer(w.take(), http_status(error));
  // Other errors carry no retry-after header, whatever their status.
  if (error == RelayError::StorageFull) {
    answer.headers.push_back({"retry-after", std::string(kFullRetryAfter)});
  }
  return answer;
}

}  // namespace messenger_relay_server
