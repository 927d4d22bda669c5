// The ICE settings of one identity, which the core keeps in its profile as this JSON text: the
// STUN addresses, TURN servers and relay-only switch that the page hands to its peer connections
// (the commands that read and write them for the page are app_lib/network/ice_commands.h), and
// what the call policy needs of them. The TURN credentials are stored in the encrypted profile
// and handed to the page, which needs them. Functions on the caller's profile handle and thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/face/profile.h"

namespace messenger_app::face {
class Network;
}

namespace app_lib {

struct TurnServer {
  static constexpr std::string_view kJsonName = "TurnServer";
  std::string urls;  // one or more addresses in one text, as entered
  std::string username;
  std::string credential;

  template <class V>
  void fields(V& v) {
    v("urls", urls);
    v("username", username, wire_json::defaulted);
    v("credential", credential, wire_json::defaulted);
  }
  bool operator==(const TurnServer&) const = default;
};

struct IceConfig {
  static constexpr std::string_view kJsonName = "IceConfig";
  std::vector<std::string> stun;
  std::vector<TurnServer> turn;
  bool force_relay = false;  // calls may only go through a TURN relay

  template <class V>
  void fields(V& v) {
    v("stun", stun, wire_json::defaulted);
    v("turn", turn, wire_json::defaulted);
    v("force_relay", force_relay, wire_json::defaulted);
  }
  bool operator==(const IceConfig&) const = default;
};

// The stored settings; the default (nothing stored, relaying not forced) when none are saved,
// they cannot be read or do not read as IceConfig (a TURN server without "urls" included).
IceConfig read_ice_config(messenger_app::face::Network& network, messenger_app::face::Profile& db);

// What the call policy needs of the settings: whether relaying through TURN is forced and the
// TURN addresses.
struct IceSettings {
  bool relay_forced = false;
  std::vector<std::string> turn_urls;
};
IceSettings call_relaying(const IceConfig& config);

// Stores `config` without the STUN entries and TURN servers whose address is blank (the others
// unchanged, in their order); the store's error text.
base::Result<void, std::string> write_ice_config(messenger_app::face::Network& network,
                                                 messenger_app::face::Profile& db,
                                                 IceConfig config);

}  // namespace app_lib
