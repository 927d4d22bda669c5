#include "core_protocol/types/delivery_state.h"

namespace core_protocol::types {

std::string_view name(DeliveryState state) {
  switch (state) {
    case DeliveryState::Draft: return "Draft";
    case DeliveryState::Queued: return "Queued";
    case DeliveryState::Encrypting: return "Encrypting";
    case DeliveryState::Sending: return "Sending";
    case DeliveryState::AcceptedByRelay: return "AcceptedByRelay";
    case DeliveryState::Quorum: return "Quorum";
    case DeliveryState::AcceptedByDevice: return "AcceptedByDevice";
    case DeliveryState::Delivered: return "Delivered";
    case DeliveryState::Read: return "Read";
    case DeliveryState::Retrying: return "Retrying";
    case DeliveryState::Failed: return "Failed";
    case DeliveryState::Cancelled: return "Cancelled";
    case DeliveryState::Expired: return "Expired";
  }
  return "Draft";
}

std::optional<DeliveryState> delivery_state_from_name(std::string_view text) {
  for (DeliveryState state : kAllDeliveryStates) {
    if (name(state) == text) return state;
  }
  return std::nullopt;
}

}  // namespace core_protocol::types
