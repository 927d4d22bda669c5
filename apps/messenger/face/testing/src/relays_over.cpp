#include "messenger_app/face/testing/relays_over.h"

#include "messenger_app/core/families.h"

namespace messenger_app::face::testing {

RelayTarget RelaysOver::relay_route(Profile& profile,
                                    const std::optional<OnionProxy>& onion_proxy) {
  return relay_route_over(*this, profile, onion_proxy);
}

}  // namespace messenger_app::face::testing
