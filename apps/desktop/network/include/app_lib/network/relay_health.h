// The state of the active identity's network path, for the interface: whether its relay
// answers, what it announces, whether the profile can send and why a pinned connection was
// refused (relay_health, which also keeps the session's relay limit cache), and whether an
// onion route over the own mailbox's swarm can be built now (onion_route). Both hold a network
// lease for their whole run and the AppState lock only while they read or write the session,
// never across a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/face/relays.h"

namespace app_lib {

class AppState;

// An announced attachment limit less this allowance is what the voice sender may use.
inline constexpr uint64_t kAttachmentLimitAllowance = 16;

struct RelayHealth {
  static constexpr std::string_view kJsonName = "RelayHealth";
  bool online = false;
  std::string url;
  bool blobs = false;
  bool official = false;
  bool send_ready = false;
  std::string send_path;
  std::optional<std::string> tls_pin;  // "NoPin", "NotHttps", "PinMismatch", "PinUnproven"

  template <class V>
  void fields(V& v) {
    v("online", online);
    v("url", url);
    v("blobs", blobs);
    v("official", official);
    v("send_ready", send_ready);
    v("send_path", send_path);
    v("tls_pin", tls_pin);
  }
  bool operator==(const RelayHealth&) const = default;
};

struct OnionHopView {
  static constexpr std::string_view kJsonName = "OnionHopView";
  std::string host;
  std::string label;

  template <class V>
  void fields(V& v) {
    v("host", host);
    v("label", label);
  }
  bool operator==(const OnionHopView&) const = default;
};

struct OnionRouteView {
  static constexpr std::string_view kJsonName = "OnionRouteView";
  bool active = false;
  std::vector<OnionHopView> hops;
  bool onion_mandatory = false;

  template <class V>
  void fields(V& v) {
    v("active", active);
    v("hops", hops);
    v("onion_mandatory", onion_mandatory);
  }
  bool operator==(const OnionRouteView&) const = default;
};

// (can send, the path's name); no path (no open profile) is (false, "locked").
std::pair<bool, std::string> send_path_report(
    const std::optional<messenger_app::face::SendPath>& path);

// Answers while locked too (no relay, "locked"); only the lease's refusal is an error.
base::Result<RelayHealth, std::string> relay_health(AppState& state);

// The lease's refusal or "locked".
base::Result<OnionRouteView, std::string> onion_route(AppState& state);

}  // namespace app_lib
