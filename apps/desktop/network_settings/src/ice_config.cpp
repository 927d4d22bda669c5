#include "app_lib/network_settings/ice_config.h"

#include <algorithm>

#include "base/utf8.h"
#include "messenger_app/face/network.h"

namespace app_lib {

IceConfig read_ice_config(messenger_app::face::Network& network, messenger_app::face::Profile& db) {
  auto stored = network.ice_settings(db);
  if (!stored) return {};
  auto config = wire_json::from_json<IceConfig>(*stored);
  return config ? std::move(config).value() : IceConfig{};
}

IceSettings call_relaying(const IceConfig& config) {
  IceSettings settings{.relay_forced = config.force_relay};
  for (const auto& server : config.turn) settings.turn_urls.push_back(server.urls);
  return settings;
}

base::Result<void, std::string> write_ice_config(messenger_app::face::Network& network,
                                                 messenger_app::face::Profile& db,
                                                 IceConfig config) {
  std::erase_if(config.stun, [](const std::string& url) { return base::blank(url); });
  std::erase_if(config.turn, [](const TurnServer& server) { return base::blank(server.urls); });
  const std::string text = wire_json::to_json(config);
  auto written = network.save_ice_settings(db, text);
  if (!written) return base::fail(std::move(written.error().detail));
  return base::ok();
}

}  // namespace app_lib
