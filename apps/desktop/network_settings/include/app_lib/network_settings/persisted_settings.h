// The relay and proxy settings of one identity, the blob "app_settings_v1" of its profile
// database: one JSON object whose other members belong to whoever wrote them and survive every
// save. Functions on the caller's store handle (the AppState lock guards it); its thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/face/profile.h"

namespace messenger_app::face {
class Session;
}

namespace app_lib {

struct PersistedSettings {
  static constexpr std::string_view kJsonName = "PersistedSettings";
  std::optional<std::string> relay_url;  // normalised when saved; empty or none: no relay
  bool use_proxy = false;
  std::optional<std::string> socks5_url;  // trimmed when saved
  bool proxy_required = false;

  template <class V>
  void fields(V& v) {
    v("relay_url", relay_url, wire_json::defaulted);
    v("use_proxy", use_proxy, wire_json::defaulted);
    v("socks5_url", socks5_url, wire_json::defaulted);
    v("proxy_required", proxy_required, wire_json::defaulted);
  }
  bool operator==(const PersistedSettings&) const = default;
};

// The settings as `session`'s core keeps them: nothing when the blob is absent; the reason when
// it cannot be read or is not in this shape.
base::Result<std::optional<PersistedSettings>, std::string> read_persisted_settings(
    messenger_app::face::Session& session, messenger_app::face::Profile& db);
// The stored settings; the defaults for an absent or unreadable blob.
PersistedSettings persisted_settings_or_default(messenger_app::face::Session& session,
                                                messenger_app::face::Profile& db);
// The settings a relay route and the call policy go by: nothing when the blob is absent; no
// relay address and a required proxy when it is unreadable.
std::optional<PersistedSettings> route_settings(messenger_app::face::Session& session,
                                                messenger_app::face::Profile& db);

// Checks the relay address (checked_relay_url: its refusal text, nothing written), then has the
// core, in one transaction, set the four members of the stored object (an unreadable blob starts
// over from an empty object), written back with its keys in byte order, and keep the normalised
// address as the self-hosted relay (the move of the own relay noted): both or neither. A store
// failure's text.
base::Result<void, std::string> save_relay_settings(messenger_app::face::Session& session,
                                                    messenger_app::face::Profile& db,
                                                    std::string_view relay_url, bool use_proxy,
                                                    std::string_view socks5_url,
                                                    bool proxy_required);

}  // namespace app_lib
