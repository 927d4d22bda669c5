// The relay and proxy settings of one identity, the blob "app_settings_v1" of its profile
// database, which the core reads: one JSON object whose other members belong to whoever wrote
// them and survive every save. Functions on the caller's store handle (the AppState lock guards
// it); its thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/face/network.h"
#include "messenger_app/face/profile.h"

namespace messenger_app::face {
class Session;
}

namespace app_lib {

// The saved settings as the core reads them.
using PersistedSettings = messenger_app::face::NetworkSettings;

// The stored settings; the defaults for an absent or unreadable blob.
PersistedSettings persisted_settings_or_default(messenger_app::face::Session& session,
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
