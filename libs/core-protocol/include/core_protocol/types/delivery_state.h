// The states of an outgoing letter, as the outbox journal records them and as they are written
// by name in JSON ("AcceptedByDevice"; {"AcceptedByDevice":null} is read too). Plain values and
// pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace core_protocol::types {

// The order is the numbering.
enum class DeliveryState : uint8_t {
  Draft,
  Queued,
  Encrypting,
  Sending,
  AcceptedByRelay,
  Quorum,
  AcceptedByDevice,
  Delivered,
  Read,
  Retrying,
  Failed,
  Cancelled,
  Expired,
};

// The JSON names, in the order of the enumerators.
constexpr std::array<std::string_view, 13> wire_names(DeliveryState) {
  return {"Draft",  "Queued",           "Encrypting", "Sending", "AcceptedByRelay",
          "Quorum", "AcceptedByDevice", "Delivered",  "Read",    "Retrying",
          "Failed", "Cancelled",        "Expired"};
}

std::string_view name(DeliveryState state);
// The state of exactly that name (letter case included); nothing for any other text.
std::optional<DeliveryState> delivery_state_from_name(std::string_view name);

}  // namespace core_protocol::types
