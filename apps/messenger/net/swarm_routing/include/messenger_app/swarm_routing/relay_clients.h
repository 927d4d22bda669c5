// The one place where the messaging core makes relay clients: for a base URL and a transport it
// decides whether the connection is pinned to a TLS key, may go unpinned (loopback and onion
// only) or is refused, and builds the client. Making a client sends nothing. The clients made
// are kept per base and transport (a bounded number, the least recently used dropped), so that
// a client made again for the same relay shares the open connections of the earlier one.
// Decisions over the process's pin book; any thread.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "messenger_app/swarm_routing/pin_book.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::swarm_routing {

// One relay chosen to serve a mailbox.
struct SwarmMember {
  std::string base;
  RelayTlsPin pin;
  std::optional<std::array<uint8_t, 32>> relay_key;  // the list entry's 32-byte relay_pubkey
  bool operator==(const SwarmMember&) const = default;
};

struct PinDecision {
  struct Pinned {
    RelayTlsPin pin;
    bool operator==(const Pinned&) const = default;
  };
  struct Unpinned {
    bool operator==(const Unpinned&) const = default;
  };
  struct Refused {
    messenger_relay_client::RelayTlsPinRefused refusal;
    bool operator==(const Refused&) const = default;
  };
  std::variant<Pinned, Unpinned, Refused> value;
  bool operator==(const PinDecision&) const = default;
};

// Cleartext "http://" only to loopback and onion hosts; otherwise the transport's pin, else the
// book's; without either only loopback and onion go unpinned.
PinDecision pin_decision(std::string_view base, const std::optional<RelayTlsPin>& transport_pin);

// A client for `base` under the decision for it and the transport's pin; a copy of the kept
// client when one was made for the same base under the same transport and pin.
base::Result<messenger_relay_client::RelayClient, messenger_relay_client::RelayConnectRefused>
relay_client(std::string_view base, const messenger_relay_client::TransportConfig& transport);
// The same, with every pin refusal as RelayUnavailable.
base::Result<messenger_relay_client::RelayClient, messenger_relay_client::RelayClientError>
relay_client_or_unavailable(std::string_view base,
                            const messenger_relay_client::TransportConfig& transport);
// The member's own pin enforced, whatever the book holds for its base.
base::Result<messenger_relay_client::RelayClient, messenger_relay_client::RelayConnectRefused>
member_client(const SwarmMember& member, const messenger_relay_client::TransportConfig& transport);

std::vector<std::string> bases_of(std::span<const SwarmMember> members);

}  // namespace messenger_app::swarm_routing
