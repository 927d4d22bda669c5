// The face's transport records turned into the relay clients' and the worker's own and back, in
// one place for every family: field by field, the values as given.
#pragma once

#include "messenger_app/face/transport.h"
#include "messenger_app/face/worker.h"
#include "messenger_app/worker/worker_control.h"
#include "messenger_relay_client/tls_pin.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::face {

static_assert(kDefaultTimeoutSecs == messenger_relay_client::kDefaultTimeoutSecs &&
              kDefaultMaxBodyBytes == messenger_relay_client::kDefaultMaxBodyBytes);

// The face's records and the relay client's hold the same fields.
template <class To, class From>
To pin_as(const From& pin) {
  return {.current = pin.current, .next = pin.next};
}
template <class To, class From>
To transport_as(const From& transport) {
  using Pin = typename decltype(To::tls_pin)::value_type;
  return {
      .proxy_url = transport.proxy_url,
      .timeout_secs = transport.timeout_secs,
      .max_body_bytes = transport.max_body_bytes,
      .tls_pin = transport.tls_pin ? std::optional(pin_as<Pin>(*transport.tls_pin)) : std::nullopt,
      .use_proxy = transport.use_proxy,
      .proxy_required = transport.proxy_required,
      .require_tls_hops = transport.require_tls_hops,
      .onion_only = transport.onion_only};
}

inline messenger_relay_client::TransportConfig core_transport(const TransportConfig& transport) {
  return transport_as<messenger_relay_client::TransportConfig>(transport);
}
inline TransportConfig face_transport(const messenger_relay_client::TransportConfig& transport) {
  return transport_as<TransportConfig>(transport);
}

inline runtime::RelayTarget core_target(const RelayTarget& target) {
  return {.relay = target.relay, .transport = core_transport(target.transport)};
}
inline RelayTarget face_target(const runtime::RelayTarget& target) {
  return {.relay = target.relay, .transport = face_transport(target.transport)};
}

}  // namespace messenger_app::face
