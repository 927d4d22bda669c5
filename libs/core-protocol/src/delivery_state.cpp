#include "core_protocol/types/delivery_state.h"

namespace core_protocol::types {

std::string_view name(DeliveryState state) { return wire_names(state)[static_cast<size_t>(state)]; }

std::optional<DeliveryState> delivery_state_from_name(std::string_view text) {
  auto names = wire_names(DeliveryState{});
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<DeliveryState>(i);
  }
  return std::nullopt;
}

}  // namespace core_protocol::types
