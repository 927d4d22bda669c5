#include "messenger_app/face/testing/relays_over.h"

#include "messenger_app/core/families.h"

namespace messenger_app::face::testing {

RelayTarget RelaysOver::relay_route(Profile& profile,
                                    const std::optional<OnionProxy>& onion_proxy) {
  return relay_route_over(*this, profile, onion_proxy);
}

std::optional<RelayTarget> RelaysOver::reachable_route(Profile& profile,
                                                       const std::optional<OnionProxy>& onion_proxy,
                                                       std::string_view mailbox) {
  return reachable_over(*this, profile, relay_route(profile, onion_proxy), mailbox);
}

}  // namespace messenger_app::face::testing
