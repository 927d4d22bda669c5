#include "app_lib/outbound_http/profile_transport.h"

#include "app_lib/network_settings/persisted_settings.h"
#include "base/utf8.h"
#include "core_policy/privacy.h"
#include "json/reader.h"
#include "messenger_app/face/session.h"

namespace app_lib::outbound_http {
namespace {

TransportConfig direct() { return TransportConfig::direct(); }

TransportConfig proxied(std::optional<std::string> proxy_url) {
  TransportConfig config;
  config.proxy_url = std::move(proxy_url);
  config.use_proxy = true;
  config.proxy_required = true;
  return config;
}

TransportConfig closed() { return proxied(std::nullopt); }

}  // namespace

bool ghost_profile(Session& session, Profile& db) {
  auto kind = session.profiles().account_kind(db);
  return kind && core_policy::privacy::enforced_from_account_kind(*kind);
}

TransportConfig profile_transport(Session& session, Profile& db) {
  if (ghost_profile(session, db)) return direct();
  auto stored = session.network().network_settings(db);
  if (!stored) return closed();
  if (!*stored) return direct();
  // The record reader also takes an array of the fields in order; the stored form is an object.
  std::string_view text = **stored;
  if (wire_json::Reader(text).peek() != wire_json::Token::Object) return closed();
  auto settings = wire_json::from_json<PersistedSettings>(text);
  if (!settings) return closed();
  if (!settings->use_proxy && !settings->proxy_required) return direct();
  std::optional<std::string> proxy;
  if (settings->socks5_url && !base::blank(*settings->socks5_url)) proxy = settings->socks5_url;
  return proxied(std::move(proxy));
}

TransportConfig prefer_profile(Session& session, Profile& db, const TransportConfig& fallback) {
  TransportConfig own = profile_transport(session, db);
  return own.use_proxy || own.proxy_required ? own : fallback;
}

TransportConfig worker_transport(Session& session, Profile& db, const TransportConfig& base) {
  if (ghost_profile(session, db)) return base;
  TransportConfig own = profile_transport(session, db);
  TransportConfig out = base;
  out.proxy_url = std::move(own.proxy_url);
  out.use_proxy = own.use_proxy;
  out.proxy_required = own.proxy_required;
  return out;
}

}  // namespace app_lib::outbound_http
