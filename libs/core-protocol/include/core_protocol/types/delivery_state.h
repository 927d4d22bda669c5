// The states of an outgoing letter, as the outbox journal records them and as they are written
// by name on the wire. Plain values and pure functions; any thread.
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

inline constexpr std::array<DeliveryState, 13> kAllDeliveryStates = {
    DeliveryState::Draft,           DeliveryState::Queued,    DeliveryState::Encrypting,
    DeliveryState::Sending,         DeliveryState::AcceptedByRelay,
    DeliveryState::Quorum,          DeliveryState::AcceptedByDevice,
    DeliveryState::Delivered,       DeliveryState::Read,      DeliveryState::Retrying,
    DeliveryState::Failed,          DeliveryState::Cancelled, DeliveryState::Expired,
};

// "Draft", "Queued", ... "AcceptedByDevice", ... exactly as the variants are spelled.
std::string_view name(DeliveryState state);
// The state of exactly that name (letter case included); nothing for any other text.
std::optional<DeliveryState> delivery_state_from_name(std::string_view name);

}  // namespace core_protocol::types
