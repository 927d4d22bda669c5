// The network set-up of a profile as the interface edits it: the registry address, the
// relay-list root key, an optional CA file and the network name; and the hint this build
// carries for that screen. Plain values; any thread.
#pragma once

#include <string>
#include <string_view>

#include "json/codec.h"

namespace app_lib::lan {

struct LanConfig {
  static constexpr std::string_view kJsonName = "LanConfig";

  std::string registry_url;
  std::string root_pubkey_hex;
  std::string ca_path;
  std::string network;

  template <class V>
  void fields(V& v) {
    v("registry_url", registry_url);
    v("root_pubkey_hex", root_pubkey_hex);
    v("ca_path", ca_path);
    v("network", network);
  }
  bool operator==(const LanConfig&) const = default;
};

inline constexpr std::string_view kSuggestedNetwork = "ttav-closed";

// The build's built-in registry address and relay-list root key (build settings
// TAVRIN_REGISTRY_URL and TAVRIN_RELAY_LIST_ROOT_PUBKEY; empty in a build that sets none), no
// CA file and the network "ttav-closed". Reads nothing; never fails.
LanConfig build_suggested_anchors();

}  // namespace app_lib::lan
