/*
 * Connects the open profile to a personal relay through an invite, a bind code or a service
 * address, and shows the service key with its QR picture. Enrolling decodes the invite, normalises
 * and checks its address, makes sure the stored settings can be read, and only then hands the core
 * the address, the token and a callback that rewrites the settings. The commands hold the AppState
 * lock throughout, so the profile cannot change between these steps.
 */
#include "app_lib/network/relay_enrolment.h"

#include "app_lib/app_state.h"
#include "app_lib/network_settings/json_members.h"
#include "app_lib/network_settings/relay_address.h"
#include "app_lib/page_refusal.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "qr/qr_svg.h"

namespace app_lib {

namespace face = messenger_app::face;

namespace {

inline constexpr size_t kServiceKeyQrPixels = 200;

struct RelayInvite {
  std::string url;
  std::string token;
};

// Surrounding whitespace is dropped before the prefix is compared. After the prefix comes unpadded
// URL-safe base64 of JSON with the members `url` and `enroll`; a failure in either layer gives
// kBrokenRelayInvite. For example, {"url":" ","enroll":"x"} decodes, but its url trims to nothing,
// so it ends as kRelayInviteIncomplete.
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

face::Error damaged_settings() {
  return {face::NetworkError::Refused, std::string(kNetworkSettingsDamaged)};
}

// The stored settings object, which other members of the program share, with the relay set: an
// absent blob starts empty, one that is not a JSON object is refused. (The core has refused
// settings it does not read before the save begins.)
base::Result<std::string, face::Error> settings_with_relay(
    const base::Result<std::optional<std::string>, face::Error>& stored, const std::string& relay) {
  // A failed read is passed on as it is, so nothing is written over settings that could not be
  // read.
  if (!stored) return base::fail(stored.error());
  const std::string_view text = *stored ? std::string_view(**stored) : std::string_view("{}");
  const json_members::Member members[] = {{"relay_url", relay}};
  auto written = json_members::with_members(text, members);
  if (!written) return base::fail(damaged_settings());
  return std::move(written).value();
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
  // The scheme check and the saved setting both use this normalised form rather than the invite's
  // own text, so what is checked is what is stored.
  const std::string relay = backend->face().relays().relay_base(read.url);
  if (!relay_scheme_allowed(backend->face().relays(), relay))
    return base::fail(std::string(kRelayInviteScheme));
  // Settings that are not ours are refused rather than overwritten; the lock held keeps them
  // from changing before the save reads them again.
  if (auto current = backend->face().network().network_settings(*backend->db); !current) {
    // A store failure keeps its own error; a refusal of another kind is reported as damaged
    // settings.
    const bool unreadable =
        current.error().kind == decltype(face::Error::kind)(face::NetworkError::Store);
    return refuse(unreadable ? current.error() : damaged_settings());
  }
  // The callback turns the stored blob into the text to save. It borrows `relay`, so it must not
  // be kept beyond this call.
  auto enrolled = backend->face().network().enrol_personal_relay(
      *backend->db, relay, read.token,
      [&relay](const base::Result<std::optional<std::string>, face::Error>& stored) {
        return settings_with_relay(stored, relay);
      });
  if (!enrolled) return refuse(enrolled.error());
  return base::ok();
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
  // An empty lookup is an answer, not an error; what can fail here is a locked profile or the
  // drawing of the QR code.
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
