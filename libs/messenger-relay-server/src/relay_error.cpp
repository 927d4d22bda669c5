/*
 * Turns a RelayError into its HTTP answer, with the status taken from a fixed table and the
 * error's display text as the JSON body.
 */
#include "messenger_relay_server/relay_error.h"

#include <array>
#include <cstdint>

#include "json/writer.h"

namespace messenger_relay_server {

namespace {

// Indexed by the variant number of RelayError.
constexpr std::array<uint16_t, 12> kStatus = {413, 507, 507, 429, 409, 404,
                                              403, 401, 401, 400, 410, 500};

}  // namespace

// Variant 5 gives 404. A variant numbered 12 or more makes at() throw, so a new one needs its
// entry in kStatus.
unsigned http_status(RelayError error) { return kStatus.at(static_cast<size_t>(error)); }

http::server::Response json_answer(std::string body, unsigned status) {
  return http::server::Response::with_body(status, "application/json", std::move(body));
}

http::server::Response err(RelayError error) {
  wire_json::Writer w;
  w.begin_object();
  w.key("error");
  w.string(messenger_relay_store::display(error));
  w.end_object();
  return json_answer(w.take(), http_status(error));
}

}  // namespace messenger_relay_server
