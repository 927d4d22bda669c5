#include "app_lib/network_settings/persisted_settings.h"

#include "app_lib/network_settings/json_members.h"
#include "app_lib/network_settings/relay_address.h"
#include "base/clock.h"
#include "base/utf8.h"
#include "messenger_app/face/profile_store.h"
#include "messenger_app/face/session.h"
#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"

namespace app_lib {
base::Result<std::optional<PersistedSettings>, std::string> read_persisted_settings(
    messenger_app::face::Profile& db) {
  auto stored = messenger_store::read_blob(store_of(db), kPersistedSettingsKey);
  if (!stored) return base::fail(messenger_store::display(stored.error()));
  if (!*stored) return std::optional<PersistedSettings>();
  auto settings = wire_json::from_json<PersistedSettings>(base::as_text(**stored));
  if (!settings) return base::fail(wire_json::display(settings.error()));
  return std::optional<PersistedSettings>(std::move(settings).value());
}

PersistedSettings persisted_settings_or_default(messenger_app::face::Profile& db) {
  auto settings = read_persisted_settings(db);
  if (!settings || !*settings) return {};
  return **settings;
}

std::optional<PersistedSettings> route_settings(messenger_app::face::Profile& db) {
  auto stored = read_persisted_settings(db);
  // Settings that cannot be read may have asked for the proxy: they count as demanding one, as
  // the profile's transport does, so that no call goes out directly meanwhile.
  if (!stored) return PersistedSettings{.use_proxy = true, .proxy_required = true};
  return std::move(stored).value();
}

base::Result<void, std::string> save_relay_settings(messenger_app::face::Session& session,
                                                    messenger_app::face::Profile& db,
                                                    std::string_view relay_url, bool use_proxy,
                                                    std::string_view socks5_url,
                                                    bool proxy_required) {
  std::string relay = TRY(checked_relay_url(relay_url));
  auto tx = store_of(db).immediate_tx();
  if (!tx) return base::fail(messenger_store::display(tx.error()));

  const json_members::Member members[] = {
      {"relay_url", relay},
      {"use_proxy", use_proxy},
      {"socks5_url", std::string(base::trim(socks5_url))},
      {"proxy_required", proxy_required},
  };
  // Members kept from the stored object were valid UTF-8 when parsed, and the new texts come
  // from JSON arguments; a text that is not is written with replacement characters. A blob that
  // is absent, unreadable or not an object starts over from an empty object.
  std::optional<std::string> text;
  if (auto stored = messenger_store::get_blob(store_of(db), kPersistedSettingsKey))
    text = json_members::with_members(base::as_text(*stored), members);
  if (!text) text = json_members::with_members("{}", members);

  auto written =
      messenger_store::put_blob(store_of(db), kPersistedSettingsKey, base::as_bytes(*text));
  if (!written) return base::fail(messenger_store::display(written.error()));
  messenger_app::face::Relays& relays = session.relays();
  if (auto previous = relays.self_host_relay(db))
    session.texts().note_own_relay_move(db, *previous, relay, int64_t(base::unix_seconds()));
  if (auto set = relays.set_self_host_relay(db, relay); !set)
    return base::fail(std::move(set).error().detail);
  auto committed = tx->commit();
  if (!committed) return base::fail(messenger_store::display(committed.error()));
  return base::ok();
}

}  // namespace app_lib
