// One request of a relay made on the core's side of the face, for every family that asks one: the
// client the pin and proxy rules allow for it, and its refusal or failure as the face's error.
#pragma once

#include <string_view>
#include <utility>

#include "messenger_app/core/families.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_relay_client/relay_client.h"

namespace messenger_app::face {

// A relay that could not be asked: no client for it under the pin and proxy rules (the
// refusal's debugging form), or a request it failed (the error's name).
inline Error relay_refused(const messenger_relay_client::RelayConnectRefused& refused) {
  return {NetworkError::RelayRefused, messenger_relay_client::debug(refused)};
}
inline Error relay_failed(messenger_relay_client::RelayClientError error) {
  return {error.kind() == messenger_relay_client::RelayClientError::Kind::Malformed
              ? NetworkError::RelayMalformed
              : NetworkError::RelayFailed,
          messenger_relay_client::display(error)};
}
// One request of the relay at `base` through `transport`, made by `request` of its client.
template <class Request>
auto asked(std::string_view base, const messenger_relay_client::TransportConfig& transport,
           Request request) {
  using Answer = decltype(request(std::declval<const messenger_relay_client::RelayClient&>()));
  using Value = typename Answer::value_type;
  auto client = swarm_routing::relay_client(base, transport);
  if (!client) return base::Result<Value, Error>(base::fail(relay_refused(client.error())));
  return with_face_error(request(*client), relay_failed);
}

}  // namespace messenger_app::face
