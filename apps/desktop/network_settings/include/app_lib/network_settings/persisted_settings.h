// PersistedSettings: an identity's network settings, one JSON object in the profile database
// under "app_settings_v1": its relay base address and how its outbound traffic uses the SOCKS
// proxy. Plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "json/codec.h"

namespace app_lib {

inline constexpr std::string_view kAppSettingsKey = "app_settings_v1";

struct PersistedSettings {
  static constexpr std::string_view kJsonName = "PersistedSettings";

  // Declared in ascending byte order of their keys, the order the object is stored in.
  bool proxy_required = false;           // outbound traffic must not go direct
  std::optional<std::string> relay_url;  // normalised; empty or none: no relay configured
  std::optional<std::string> socks5_url;
  bool use_proxy = false;  // outbound traffic goes through socks5_url

  template <class V>
  void fields(V& v) {
    v("proxy_required", proxy_required, wire_json::defaulted);
    v("relay_url", relay_url, wire_json::defaulted);
    v("socks5_url", socks5_url, wire_json::defaulted);
    v("use_proxy", use_proxy, wire_json::defaulted);
  }
  bool operator==(const PersistedSettings&) const = default;
};

// The stored bytes read in that shape: members in any order, unknown ones ignored, missing ones
// defaulted. None for anything else (not JSON, not an object, a member of another type, a
// member given twice).
std::optional<PersistedSettings> read_persisted_settings(base::ByteView bytes);

}  // namespace app_lib
