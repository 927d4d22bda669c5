// The commands that tie a profile to relays the user knows or runs: enrolment with the invite
// link of a personal, invite-only relay, the binding code of the user's own relay, and the
// address of that relay's service key with its QR code. Synchronous commands on the main
// thread, each holding the AppState lock for its whole run; none talks to the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/face/network.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kRelayInvitePrefix = "tavrin:relay#";
inline constexpr std::string_view kNotARelayInvite = "это не приглашение tavrin:relay#";
inline constexpr std::string_view kBrokenRelayInvite = "повреждённое приглашение";
inline constexpr std::string_view kRelayInviteIncomplete = "в приглашении нет адреса/токена";
inline constexpr std::string_view kRelayInviteScheme = "адрес реле должен быть https:// или .onion";
inline constexpr std::string_view kNetworkSettingsDamaged = "повреждены настройки сети";

struct RelayServiceKeyView {
  static constexpr std::string_view kJsonName = "RelayServiceKeyView";
  std::string address;
  std::string key_hash;
  std::string qr_svg;

  template <class V>
  void fields(V& v) {
    v("address", address);
    v("key_hash", key_hash);
    v("qr_svg", qr_svg);
  }
  bool operator==(const RelayServiceKeyView&) const = default;
};

// The address with its key hash and its QR code (the encoder's error text when it cannot be
// drawn).
base::Result<RelayServiceKeyView, std::string> relay_service_key_view(
    const messenger_app::face::ServiceKey& key);

// Makes the invited relay the profile's relay, its self-hosted relay and the relay its sends
// are enrolled with: all three written in one transaction, or none.
base::Result<void, std::string> enroll_relay(AppState& state, const std::string& invite);

base::Result<messenger_app::face::SavedBinding, std::string> relay_bind_code(
    AppState& state, const std::string& code);

// Null when no usable address is stored for the profile's network.
base::Result<std::optional<RelayServiceKeyView>, std::string> relay_service_key(AppState& state);
base::Result<RelayServiceKeyView, std::string> relay_service_address_bind(
    AppState& state, const std::string& address);

}  // namespace app_lib
