#include "app_lib/testing/stored_relay_settings.h"

#include <stdexcept>

#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"

namespace app_lib::testing {

void store_relay_settings(messenger_app::face::Profile& db,
                          std::optional<PersistedSettings> settings) {
  auto written =
      settings
          ? messenger_store::put_blob(store_of(db), messenger_app::testing::kNetworkSettingsKey,
                                      base::as_bytes(wire_json::to_json(*settings)))
          : messenger_store::delete_blob(store_of(db), messenger_app::testing::kNetworkSettingsKey);
  if (!written) throw std::runtime_error(messenger_store::display(written.error()));
}

}  // namespace app_lib::testing
