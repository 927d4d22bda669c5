// The transport commands of the active identity: the ladder of ways out to its relays that
// apply to it, and which of them reaches its relay now (probed in ladder order, one at a time,
// stopping at the first that answers). Neither stores anything. transport_options runs on the
// thread that delivers page calls under the AppState lock; active_transport holds a network
// lease for its whole run and the lock only while it reads, never across a probe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kNoRelayToProbe = "нет релея для проверки";
inline constexpr std::string_view kChosenProxyDown = "выбранный SOCKS5/Tor недоступен";
inline constexpr std::string_view kNoSafeTransport =
    "нет безопасного транспорта («Vazovo» не ходит напрямую)";
inline constexpr std::string_view kNetworkUnreachable = "сеть недоступна";

struct TransportRow {
  static constexpr std::string_view kJsonName = "TransportRow";
  std::string kind;  // "direct", "obfs4", "bridge", "vpn" or "socks5"
  std::string label;

  template <class V>
  void fields(V& v) {
    v("kind", kind);
    v("label", label);
  }
  bool operator==(const TransportRow&) const = default;
};

struct TransportOptions {
  static constexpr std::string_view kJsonName = "TransportOptions";
  bool ghost = false;  // a Vazovo identity
  std::vector<TransportRow> ladder;

  template <class V>
  void fields(V& v) {
    v("ghost", ghost);
    v("ladder", ladder);
  }
  bool operator==(const TransportOptions&) const = default;
};

// The answer of active_transport; members that do not apply are left out.
struct ActiveTransport {
  static constexpr std::string_view kJsonName = "ActiveTransport";
  bool active = false;
  std::optional<bool> ghost;
  std::optional<std::string> kind;
  std::optional<std::string> reason;

  template <class V>
  void fields(V& v) {
    v("active", active);
    v("ghost", ghost, wire_json::omit_when_absent);
    v("kind", kind, wire_json::omit_when_absent);
    v("reason", reason, wire_json::omit_when_absent);
  }
  bool operator==(const ActiveTransport&) const = default;
};

// Only the "socks5" row for an identity that is not a Vazovo identity and whose relay goes
// through a proxy; else the ladder (direct unless Vazovo, the relay list's bridges, the VPN when
// one is detected). "locked" while locked.
base::Result<TransportOptions, std::string> transport_options(AppState& state);

// The relay probed is the own mailbox's first swarm member, else the profile's relay. A proxied
// identity (not Vazovo) is probed through its own proxy only; otherwise the ladder is walked,
// skipping rungs without a configuration without any traffic. The lease's refusal or "locked".
base::Result<ActiveTransport, std::string> active_transport(AppState& state);

}  // namespace app_lib
