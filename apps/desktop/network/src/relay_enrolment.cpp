#include "app_lib/network/relay_enrolment.h"

#include "app_lib/app_state.h"
#include "app_lib/network_settings/json_members.h"
#include "app_lib/network_settings/persisted_settings.h"
#include "app_lib/network_settings/relay_address.h"
#include "app_lib/page_refusal.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/face/profile_store.h"
#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"
#include "qr/qr_svg.h"

namespace app_lib {

namespace face = messenger_app::face;

namespace {

inline constexpr size_t kServiceKeyQrPixels = 200;

struct RelayInvite {
  std::string url;
  std::string token;
};

base::Result<RelayInvite, std::string> read_relay_invite(std::string_view invite) {
  const std::string_view text = base::trim(invite);
  if (!text.starts_with(kRelayInvitePrefix)) return base::fail(std::string(kNotARelayInvite));
  auto bytes = base::from_base64(text.substr(kRelayInvitePrefix.size()), base::Base64::UrlUnpadded);
  if (!bytes) return base::fail(std::string(kBrokenRelayInvite));
  constexpr std::string_view kMembers[] = {"url", "enroll"};
  auto members = json_members::text_members(base::as_text(*bytes), kMembers);
  if (!members) return base::fail(std::string(kBrokenRelayInvite));
  RelayInvite out{std::string(base::trim((*members)[0])), std::string(base::trim((*members)[1]))};
  if (out.url.empty() || out.token.empty()) return base::fail(std::string(kRelayInviteIncomplete));
  return out;
}

// The stored settings object, which other members of the program share, with the relay set: an
// absent blob starts empty, one that is not both our settings and a JSON object is refused.
base::Result<std::string, std::string> settings_with_relay(messenger_app::face::Profile& db,
                                                           const std::string& relay) {
  auto stored = messenger_store::read_blob(store_of(db), kPersistedSettingsKey);
  if (!stored) return base::fail(messenger_store::display(stored.error()));
  const std::string_view text = *stored ? base::as_text(**stored) : std::string_view("{}");
  if (!wire_json::from_json<PersistedSettings>(text))
    return base::fail(std::string(kNetworkSettingsDamaged));
  const json_members::Member members[] = {{"relay_url", relay}};
  auto written = json_members::with_members(text, members);
  if (!written) return base::fail(std::string(kNetworkSettingsDamaged));
  return std::move(written).value();
}

base::Result<void, std::string> apply_relay_invite(face::Relays& relays,
                                                   messenger_app::face::Profile& db,
                                                   const std::string& relay,
                                                   const std::string& token) {
  auto tx = store_of(db).immediate_tx();
  if (!tx) return base::fail(messenger_store::display(tx.error()));
  const std::string text = TRY(settings_with_relay(db, relay));
  auto written =
      messenger_store::put_blob(store_of(db), kPersistedSettingsKey, base::as_bytes(text));
  if (!written) return base::fail(messenger_store::display(written.error()));
  auto enrolled = relays.record_personal_relay_invite(db, relay, token);
  if (!enrolled) return refuse(enrolled.error());
  TRY(worded(relays.set_self_host_relay(db, relay)));
  auto committed = tx->commit();
  if (!committed) return base::fail(messenger_store::display(committed.error()));
  return base::ok();
}

}  // namespace

base::Result<RelayServiceKeyView, std::string> relay_service_key_view(const face::ServiceKey& key) {
  std::string svg = TRY(qr::svg_of(key.address, kServiceKeyQrPixels));
  return RelayServiceKeyView{key.address, key.key_hash, std::move(svg)};
}

base::Result<void, std::string> enroll_relay(AppState& state, const std::string& invite) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  RelayInvite read = TRY(read_relay_invite(invite));
  const std::string relay = normalize_relay_url(read.url);
  if (!relay_scheme_allowed(relay)) return base::fail(std::string(kRelayInviteScheme));
  return apply_relay_invite(backend->face().relays(), *backend->db, relay, read.token);
}

base::Result<face::SavedBinding, std::string> relay_bind_code(AppState& state,
                                                              const std::string& code) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  auto bound = backend->face().network().bind_relay_code(*backend->db, code);
  if (!bound) return refuse(bound.error());
  return std::move(bound).value();
}

base::Result<std::optional<RelayServiceKeyView>, std::string> relay_service_key(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  auto saved = backend->face().network().saved_service_key(*backend->db, profile_network(*backend));
  if (!saved) return std::optional<RelayServiceKeyView>();
  return std::optional<RelayServiceKeyView>(TRY(relay_service_key_view(*saved)));
}

base::Result<RelayServiceKeyView, std::string> relay_service_address_bind(
    AppState& state, const std::string& address) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  auto bound = backend->face().network().bind_service_address(*backend->db, address,
                                                              profile_network(*backend));
  if (!bound) return refuse(bound.error());
  return relay_service_key_view(*bound);
}

}  // namespace app_lib
