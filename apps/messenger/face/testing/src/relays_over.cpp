/*
 * Answers routing questions about a profile by handing this object, the profile and the optional
 * onion proxy to free functions that hold the rules. The methods here keep no state of their own
 * between calls. Two of them build on relay_route, so a change to its answer also changes theirs.
 */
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
  // The route is worked out first and then checked for the mailbox, so the result can be empty
  // although relay_route always gives a target.
  return reachable_over(*this, profile, relay_route(profile, onion_proxy), mailbox);
}

RelayTarget RelaysOver::own_route(Profile& profile, const std::optional<OnionProxy>& onion_proxy) {
  return own_route_over(*this, profile, onion_proxy);
}

bool RelaysOver::own_jobs_routed(Profile& profile, const std::optional<OnionProxy>& onion_proxy) {
  return own_jobs_routed_over(*this, profile, onion_proxy);
}

TransportConfig RelaysOver::request_transport(Profile& profile,
                                              const std::optional<OnionProxy>& onion_proxy) {
  // Keeps only the transport of the chosen route; the rest of the target is dropped.
  return relay_route(profile, onion_proxy).transport;
}

std::optional<TransportConfig> RelaysOver::walk_transport(
    Profile& profile, const std::optional<OnionProxy>& onion_proxy) {
  return walk_transport_over(*this, profile, onion_proxy);
}

}  // namespace messenger_app::face::testing
