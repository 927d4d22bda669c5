#include "app_lib/lan/relay_list_refresh.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app_lib/lan/bootstrap_file.h"
#include "app_lib/lan/ca_choice.h"
#include "app_lib/lan/chain_first_contact.h"
#include "app_lib/lan/source_clients.h"
#include "app_lib/outbound_http/profile_transport.h"
#include "messenger_app/first_contact/gateway_targets.h"
#include "messenger_app/first_contact/relay_list_adoption.h"
#include "messenger_app/relay_coordinator/relay_list_ingest.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/swarm_sources.h"

namespace app_lib::lan {
namespace {

namespace fc = messenger_app::first_contact;
namespace coordinator = messenger_app::relay_coordinator;
namespace swarm = messenger_app::swarm_routing;
using messenger_app::relay_bootstrap::BootstrapState;

// Where the relay list is asked for, and what the bootstrap file adds once a source is known.
struct Sources {
  std::vector<std::string> bases;  // in order, each text once
  std::vector<BasePin> pins;       // the pinned anchors
  fc::GatewayTargets gateways;     // the file's, for the handshake after adoption

  void add(std::string base) {
    if (std::ranges::find(bases, base) == bases.end()) bases.push_back(std::move(base));
  }
};

Sources sources_of(messenger_store::EncryptedDb& db, const LanConfig& record,
                   const TavrinBootstrapV1* document, int64_t now) {
  Sources out;
  if (std::string registry = fc::base_key(record.registry_url); !registry.empty())
    out.add(std::move(registry));
  for (auto& entry : fc::entry_points(db, now)) out.add(std::move(entry));
  if (!document || out.bases.empty()) return out;

  fc::GatewayTargets anchors = fc::anchor_targets_from_file(*document);
  for (const auto& dropped : anchors.refused) {
    std::fprintf(stderr, "[lan] bootstrap anchor %s dropped: %s\n", dropped.base.c_str(),
                 dropped.reason.c_str());
  }
  for (auto& anchor : anchors.targets) {
    if (anchor.pin) out.pins.push_back({anchor.url, *anchor.pin});
    out.add(std::move(anchor.url));
  }
  out.gateways = fc::gateway_targets_from_file(*document);
  return out;
}

// The relay list of one source: nothing when no client can be had, the request fails, or the
// body is over the cap, unreadable or empty. The status is not looked at: the body is judged.
std::optional<base::Bytes> fetch_relay_list(const http::Client& shared, const Sources& sources,
                                            const std::string& base,
                                            const TransportConfig& transport,
                                            std::stop_token stop) {
  auto client = source_client(shared, sources.pins, base, transport);
  if (!client) return std::nullopt;
  auto response = client->send(http::Request{.url = base + std::string(kRelayListPath)}, stop);
  if (!response) return std::nullopt;
  auto body = read_capped_body(std::move(response).value(), kRelayListBodyCap);
  if (!body || body->empty()) return std::nullopt;
  return std::move(body).value();
}

SyncOutcome unreachable(messenger_store::EncryptedDb& db, int64_t now) {
  coordinator::record_registry_unreachable(db);
  stamp_last_sync(db, now);
  return SyncOutcome::RegistryUnreachable;
}

}  // namespace

std::optional<SyncOutcome> refresh_relay_list(messenger_store::EncryptedDb& db,
                                              const LanConfig& record, std::stop_token stop) {
  return refresh_relay_list_with(settle_bootstrap_file(db, record), db, record, std::move(stop));
}

std::optional<SyncOutcome> refresh_relay_list_with(BootstrapState state,
                                                   messenger_store::EncryptedDb& db,
                                                   const LanConfig& record, std::stop_token stop,
                                                   const WalkChecks& checks) {
  apply_ca(record);
  if (outbound_http::ghost_profile(db)) return SyncOutcome::RegistryUnreachable;
  const TransportConfig transport = outbound_http::profile_transport(db);
  const coordinator::RelaySettings settings = settings_over(db, record, transport);
  const auto at = int64_t(now());

  auto* accepted = std::get_if<BootstrapState::Accepted>(&state.value);
  if (!accepted) swarm::clear_bootstrap_anchor_swarm(db);
  const Sources sources = sources_of(db, record, accepted ? &accepted->document : nullptr, at);

  if (sources.bases.empty()) {
    if (swarm::pinned_root(db) || !accepted) return SyncOutcome::NotConfigured;
    return rootless_entry(db, accepted->document, at, checks, stop);
  }

  auto shared = registry_http_client(record, transport);
  if (!shared) return unreachable(db, at);
  std::vector<base::Bytes> candidates;
  for (const auto& base : sources.bases) {
    if (stop.stop_requested()) return std::nullopt;
    if (auto body = fetch_relay_list(*shared, sources, base, transport, stop))
      candidates.push_back(std::move(body).value());
  }
  if (stop.stop_requested()) return std::nullopt;
  if (candidates.empty()) return unreachable(db, at);

  if (fc::adopt_best_of(db, candidates, settings.network, at).adopted()) {
    stamp_last_sync(db, at);
    const std::vector<fc::SourceRefusal> dropped = source_refusals(sources.gateways.refused);
    handshake_after_adoption(db,
                             {.record = record,
                              .network = settings.network,
                              .sources = sources.bases,
                              .pins = sources.pins,
                              .gateways = sources.gateways.targets,
                              .dropped = dropped},
                             stop);
    if (stop.stop_requested()) return std::nullopt;
    return coordinator::last_sync(db);
  }
  const SyncOutcome ingested = coordinator::ingest_relay_list(db, candidates.front(), settings, at);
  stamp_last_sync(db, at);
  return ingested;
}

}  // namespace app_lib::lan
