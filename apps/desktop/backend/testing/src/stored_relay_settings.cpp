/*
 * Writes a profile's relay and proxy settings straight into its store as a JSON blob, or deletes
 * the blob when no settings are given.
 */
#include "app_lib/testing/stored_relay_settings.h"

#include <stdexcept>
#include <vector>

#include "app_lib/network_settings/json_members.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"

namespace app_lib::testing {
namespace {

// The settings object as the settings page writes it; a text that is none is left out.
std::string settings_text(const PersistedSettings& settings) {
  std::vector<json_members::Member> members = {{"use_proxy", settings.use_proxy},
                                               {"proxy_required", settings.proxy_required}};
  // Given use_proxy alone, the text holds the two switches and no URL member, so a reader meets an
  // absent member and not an empty string.
  if (settings.relay_url) members.push_back({"relay_url", *settings.relay_url});
  if (settings.socks5_url) members.push_back({"socks5_url", *settings.socks5_url});
  return json_members::with_members("{}", members).value();
}

}  // namespace

void store_relay_settings(messenger_app::face::Profile& db,
                          std::optional<PersistedSettings> settings) {
  // The settings text is a temporary that lives until this whole initializer ends, so its bytes
  // stay valid while put_blob runs.
  auto written =
      settings
          ? messenger_store::put_blob(store_of(db), messenger_app::testing::kNetworkSettingsKey,
                                      base::as_bytes(settings_text(*settings)))
          : messenger_store::delete_blob(store_of(db), messenger_app::testing::kNetworkSettingsKey);
  if (!written) throw std::runtime_error(messenger_store::display(written.error()));
}

}  // namespace app_lib::testing
