// The relay settings that the network-bootstrap layer hands to the coordinator. A plain value.
#pragma once

#include <string>
#include <vector>

namespace messenger_app::relay_coordinator {

struct RelaySettings {
  std::string registry_url;                // without trailing "/"
  std::string network = "tavrin-testnet";  // the label relay lists must agree with
  std::vector<std::string> relays;         // when not empty, used in place of any list
  bool use_cached_list = false;            // the stored list may serve after it stopped verifying
  bool use_onion = false;                  // an endpoint's onion address before its https base
};

}  // namespace messenger_app::relay_coordinator
