// What replication learns from the roster components: the last verified roster, the peer relays
// accepted from anchored descriptors and this relay's own identity. Handed in by start-up and
// read-only afterwards; the functions may be called from any thread. An unset function stands
// for "none known".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "messenger_relay_client/tls_pin.h"

namespace messenger_relay_server {

struct AcceptedPeer {
  std::string identity_hex;
  std::string endpoint_url;
  std::optional<std::string> onion_endpoint_url;
  std::optional<messenger_relay_client::RelayTlsPin> pin;
};

struct ReplicaRoster {
  // The member identity keys of the last verified roster, in roster order.
  std::function<std::optional<std::vector<std::array<uint8_t, 32>>>()> verified_members;
  // Accepted peers in acceptance order.
  std::function<std::vector<AcceptedPeer>()> accepted_peers;
  // This relay's identity key in lower-case hex, once known.
  std::function<std::optional<std::string>()> own_identity_hex;
};

}  // namespace messenger_relay_server
