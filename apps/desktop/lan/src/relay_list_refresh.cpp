#include "app_lib/lan/relay_list_refresh.h"

#include "app_lib/lan/bootstrap_file.h"
#include "app_lib/lan/ca_choice.h"
#include "app_lib/lan/chain_first_contact.h"
#include "base/utf8.h"
#include "messenger_app/face/session.h"

namespace app_lib::lan {
namespace {

namespace face = messenger_app::face;
using Asked = face::RelayListAsked::Kind;

bool through_a_proxy(const TransportConfig& transport) {
  return transport.use_proxy && transport.proxy_url && !base::blank(*transport.proxy_url);
}

SyncOutcome unreachable(face::Session& session, messenger_app::face::Profile& db, int64_t now) {
  session.relays().record_registry_unreachable(db);
  session.relays().note_list_synced(db, now);
  return SyncOutcome::RegistryUnreachable;
}

}  // namespace

std::optional<SyncOutcome> refresh_relay_list(face::Session& session,
                                              messenger_app::face::Profile& db,
                                              const LanConfig& record,
                                              const std::optional<face::OnionProxy>& onion_proxy,
                                              std::stop_token stop) {
  return refresh_relay_list_with(session, settle_bootstrap_file(session, db, record), db, record,
                                 onion_proxy, std::move(stop));
}

std::optional<SyncOutcome> refresh_relay_list_with(
    face::Session& session, BootstrapState state, messenger_app::face::Profile& db,
    const LanConfig& record, const std::optional<face::OnionProxy>& onion_proxy,
    std::stop_token stop, const WalkChecks& checks, RefreshTraffic* traffic) {
  apply_ca(session, record);
  const TransportConfig transport = session.relays().request_transport(db, onion_proxy);
  // An onion-only account goes through the onion proxy or nowhere; the route asks no proxy of
  // any other.
  if (session.profiles().enforced_room(db) && !through_a_proxy(transport))
    return SyncOutcome::RegistryUnreachable;
  const face::RelaySettings settings = settings_over(session, db, record, transport);
  const auto at = int64_t(now());

  auto* accepted = std::get_if<BootstrapState::Accepted>(&state.value);
  if (!accepted) session.relays().clear_bootstrap_anchor_swarm(db);
  const face::RelayListAsk ask{.registry_url = record.registry_url,
                               .registry_ca = [&record] { return registry_ca_text(record); },
                               .document = accepted ? &accepted->document : nullptr,
                               .network = settings.network,
                               .transport = transport,
                               .now = at};
  face::RelayListAsked asked = session.first_contact().ask_relay_list_sources(db, ask, stop);
  if (asked.kind != Asked::NoSource && asked.kind != Asked::NoClient && traffic)
    *traffic = asked.traffic;
  switch (asked.kind) {
    case Asked::NoSource: {
      if (session.relays().pinned_root(db) || !accepted) return SyncOutcome::NotConfigured;
      // The chain is walked through the running proxy or not at all.
      const auto walk = session.relays().walk_transport(db, onion_proxy);
      if (!walk) return SyncOutcome::RegistryUnreachable;
      return rootless_entry(session, db, accepted->document, *walk, at, checks, stop);
    }
    case Asked::Stopped:
      return std::nullopt;
    case Asked::NoClient:
    case Asked::NoBody:
      return unreachable(session, db, at);
    case Asked::Adopted:
      session.relays().note_list_synced(db, at);
      session.first_contact().handshake_after_adoption(db, ask, asked.sources, stop);
      if (stop.stop_requested()) return std::nullopt;
      return session.relays().last_sync(db);
    case Asked::NotAdopted:
      break;
  }
  const SyncOutcome ingested =
      session.relays().ingest_relay_list(db, *asked.first_body, settings, at);
  session.relays().note_list_synced(db, at);
  return ingested;
}

}  // namespace app_lib::lan
