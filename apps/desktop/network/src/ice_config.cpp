/*
 * Keeps the ICE configuration as one JSON blob in the open profile's encrypted store and derives a
 * call's relay settings from it. Reading falls back to the default configuration without an error,
 * whereas writing reports what failed.
 */
#include "app_lib/network/ice_config.h"

#include <algorithm>

#include "app_lib/app_state.h"
#include "base/utf8.h"
#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"

namespace app_lib {

IceConfig read_ice_config(messenger_store::EncryptedDb& db) {
  auto stored = messenger_store::read_blob(db, kIceConfigKey);
  // A failed read, an absent blob and, below, text that does not parse all end in the default, so
  // a caller cannot tell them apart.
  if (!stored || !*stored) return {};
  auto config = wire_json::from_json<IceConfig>(base::as_text(**stored));
  return config ? std::move(config).value() : IceConfig{};
}

IceSettings call_relaying(const IceConfig& config) {
  IceSettings settings{.relay_forced = config.force_relay};
  for (const auto& server : config.turn) settings.turn_urls.push_back(server.urls);
  return settings;
}

IceConfig get_ice_config(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return {};
  return read_ice_config(*backend->db);
}

base::Result<void, std::string> set_ice_config(AppState& state, IceConfig config) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  // Entries with a blank address are dropped before the JSON is built, so they are not stored.
  std::erase_if(config.stun, [](const std::string& url) { return base::blank(url); });
  std::erase_if(config.turn, [](const TurnServer& server) { return base::blank(server.urls); });
  const std::string text = wire_json::to_json(config);
  auto written = messenger_store::put_blob(*backend->db, kIceConfigKey, base::as_bytes(text));
  if (!written) return base::fail(messenger_store::display(written.error()));
  return base::ok();
}

}  // namespace app_lib
