#include "app_lib/network_settings/persisted_settings.h"

#include "app_lib/network_settings/json_members.h"
#include "app_lib/network_settings/relay_address.h"
#include "base/utf8.h"
#include "messenger_app/face/network.h"
#include "messenger_app/face/session.h"

namespace app_lib {
PersistedSettings persisted_settings_or_default(messenger_app::face::Session& session,
                                                messenger_app::face::Profile& db) {
  auto settings = session.network().network_settings(db);
  if (!settings || !*settings) return {};
  return **settings;
}

base::Result<void, std::string> save_relay_settings(messenger_app::face::Session& session,
                                                    messenger_app::face::Profile& db,
                                                    std::string_view relay_url, bool use_proxy,
                                                    std::string_view socks5_url,
                                                    bool proxy_required) {
  std::string relay = TRY(checked_relay_url(session.relays(), relay_url));
  const json_members::Member members[] = {
      {"relay_url", relay},
      {"use_proxy", use_proxy},
      {"socks5_url", std::string(base::trim(socks5_url))},
      {"proxy_required", proxy_required},
  };
  // Members kept from the stored object were valid UTF-8 when parsed, and the new texts come
  // from JSON arguments; a text that is not is written with replacement characters. A blob that
  // is absent, unreadable or not an object starts over from an empty object.
  auto merged =
      [&](const base::Result<std::optional<std::string>, messenger_app::face::Error>& stored)
      -> base::Result<std::string, messenger_app::face::Error> {
    std::optional<std::string> text;
    if (stored && *stored) text = json_members::with_members(**stored, members);
    if (!text) text = json_members::with_members("{}", members);
    return std::move(*text);
  };
  if (auto saved = session.network().save_relay_settings(db, relay, merged); !saved)
    return base::fail(std::move(saved).error().detail);
  return base::ok();
}

}  // namespace app_lib
