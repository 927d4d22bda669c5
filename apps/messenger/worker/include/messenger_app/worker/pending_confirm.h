// An on-chain registration the worker still waits to see confirmed: where to ask, the
// transaction, and when to ask next. Kept in the worker thread's memory between jobs (and
// under "reg_confirms_pending.v1" in the store by the confirmation step); plain value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "messenger_relay_client/transport_config.h"

namespace messenger_app::runtime {

// How the transaction is confirmed: through the profile's gateways in turn, or one gateway
// for a transparent or a shielded payment.
struct ConfirmDoor {
  struct Failover {
    std::vector<std::string> gateways;
    bool operator==(const Failover&) const = default;
  };
  struct Transparent {
    std::string gateway;
    bool operator==(const Transparent&) const = default;
  };
  struct Shielded {
    std::string gateway;
    bool operator==(const Shielded&) const = default;
  };
  std::variant<Failover, Transparent, Shielded> kind;
  bool operator==(const ConfirmDoor&) const = default;
};

// The old identity's signed tombstone, broadcast once a rotation's new registration holds.
struct PendingTombstone {
  std::string network;
  std::string tomb_hex;
  bool operator==(const PendingTombstone&) const = default;
};

struct PendingConfirm {
  ConfirmDoor door;
  std::string txid;  // 64 lower-case hex characters
  messenger_relay_client::TransportConfig transport;
  bool private_layer = false;
  std::optional<PendingTombstone> tombstone;
  std::chrono::steady_clock::time_point due;
  uint32_t attempts = 0;
};

}  // namespace messenger_app::runtime
