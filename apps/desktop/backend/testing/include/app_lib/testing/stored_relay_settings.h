// Sets an identity's stored relay and proxy settings for a test, as they read back after the
// settings page saved them, without the self-hosted relay the page's save records beside them:
// nothing stored when `settings` is none. Any thread that holds the store.
#pragma once

#include <optional>

#include "app_lib/network_settings/persisted_settings.h"

namespace app_lib::testing {

void store_relay_settings(messenger_app::face::Profile& db,
                          std::optional<PersistedSettings> settings);

}  // namespace app_lib::testing
