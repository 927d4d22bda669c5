#include "app_lib/lan/lan_config.h"

#include <arpa/inet.h>

#include <array>

#include "app_lib/lan/ca_choice.h"
#include "app_lib/outbound_http/profile_transport.h"
#include "base/clock.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "http/client.h"
#include "messenger_app/face/session.h"

namespace app_lib::lan {
namespace {

std::string trimmed(std::string_view text) { return std::string(base::trim(text)); }

// The host as the registry rule reads it: after "://" up to the first "/", "?" or "#", without
// user information, then the bracketed text or what precedes the last ":"; trimmed and
// lower-cased.
std::string rule_host(std::string_view url) {
  std::string_view rest = url.substr(url.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    rest.remove_prefix(1);
    rest = rest.substr(0, rest.find(']'));
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    rest = rest.substr(0, colon);
  }
  return base::ascii_lower(base::trim(rest));
}

bool loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// https anywhere; plain http only to a loopback host, and only when libcurl, which makes the
// connection, reads the same host out of the URL.
bool registry_url_allowed(std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  std::string host = rule_host(url);
  if (!loopback_host(host)) return false;
  auto curl_host = http::curl_url_host(url);
  return curl_host && *curl_host == host;
}

base::Result<std::array<uint8_t, 32>, std::string> checked_root_key(
    messenger_app::face::Relays& relays, std::string_view text) {
  auto key = base::from_hex_fixed<32>(text);
  if (text.size() != 64 || !key) return base::fail(std::string(kRootKeyNotHex));
  if (!relays.is_root_key(*key)) return base::fail(std::string(kRootKeyNotEd25519));
  return *key;
}

}  // namespace

bool configured(const LanConfig& record) { return !base::blank(record.registry_url); }

base::Result<LanConfig, messenger_app::face::Error> read_cfg(messenger_app::face::Session& session,
                                                             messenger_app::face::Profile& db) {
  return session.first_contact().stored_lan_config(db);
}

LanConfig load_cfg(messenger_app::face::Session& session, messenger_app::face::Profile& db) {
  return read_cfg(session, db).value_or(LanConfig{});
}

base::Result<void, std::string> configure(messenger_app::face::Session& session,
                                          messenger_app::face::Profile& db,
                                          std::string_view registry_url,
                                          std::string_view root_pubkey_hex,
                                          std::string_view ca_path, std::string_view network) {
  std::string root = trimmed(root_pubkey_hex);
  auto key = TRY(checked_root_key(session.relays(), root));
  std::string registry = trimmed(registry_url);
  if (!registry_url_allowed(registry)) return base::fail(std::string(kRegistryUrlRefused));
  if (auto pinned = session.relays().pin_root_pubkey(db, key); !pinned)
    return base::fail(std::move(pinned).error().detail);

  LanConfig record{std::move(registry), std::move(root), trimmed(ca_path), trimmed(network)};
  if (auto stored = session.first_contact().keep_lan_config(db, record); !stored)
    return base::fail(std::move(stored).error().detail);
  apply_ca(session, record);
  return base::ok();
}

std::optional<std::string> current_root_hex(messenger_app::face::Session& session,
                                            messenger_app::face::Profile& db) {
  std::string root = trimmed(load_cfg(session, db).root_pubkey_hex);
  if (root.empty()) return std::nullopt;
  return root;
}

base::Result<void, std::string> mirror_config(messenger_app::face::Session& session,
                                              messenger_app::face::Profile& source,
                                              messenger_app::face::Profile& target) {
  LanConfig record = load_cfg(session, source);
  if (!configured(record)) return base::ok();
  return configure(session, target, record.registry_url, record.root_pubkey_hex, record.ca_path,
                   record.network);
}

base::Result<void, std::string> reset(messenger_app::face::Session& session,
                                      messenger_app::face::Profile& db) {
  if (!session.relays().reset_relay_list(db)) return base::fail(std::string("Store"));
  return base::ok();
}

messenger_app::face::RelaySettings settings_over(
    messenger_app::face::Session& session, messenger_app::face::Profile& db,
    const LanConfig& record, const messenger_app::face::TransportConfig& transport) {
  messenger_app::face::RelaySettings out;
  std::string_view registry = record.registry_url;
  while (registry.ends_with('/')) registry.remove_suffix(1);
  out.registry_url = std::string(registry);
  std::string network = trimmed(record.network);
  out.network = network.empty() ? std::string(kDefaultNetworkName) : std::move(network);
  if (auto self_hosted = session.relays().self_host_relay_in_use(
          db, session.contacts().own_mailbox(db), transport.use_proxy, int64_t(now())))
    out.relays.push_back(std::move(*self_hosted));
  out.use_cached_list = false;
  out.use_onion = transport.use_proxy;
  return out;
}

messenger_app::face::RelaySettings settings(messenger_app::face::Session& session,
                                            messenger_app::face::Profile& db) {
  return settings_over(session, db, load_cfg(session, db),
                       outbound_http::profile_transport(session, db));
}

uint64_t now() { return base::unix_seconds(); }

LanConfig build_suggested_anchors() {
  return LanConfig{TAVRIN_REGISTRY_URL, TAVRIN_RELAY_LIST_ROOT_PUBKEY, "",
                   std::string(kSuggestedNetwork)};
}

}  // namespace app_lib::lan
