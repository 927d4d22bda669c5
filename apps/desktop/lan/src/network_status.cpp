#include "app_lib/lan/network_status.h"

#include "app_lib/lan/ca_choice.h"
#include "app_lib/lan/lan_config.h"

namespace app_lib::lan {
namespace {

namespace face = messenger_app::face;
using messenger_app::face::TransportConfig;

constexpr std::string_view kRefusedPrefix = "refused";

face::RelaySettings settings_with_ca(Session& session, messenger_app::face::Profile& db,
                                     const TransportConfig& transport) {
  const LanConfig record = load_cfg(session, db);
  apply_ca(session, record);
  return settings_over(session, db, record, transport);
}

bool bootstrap_refused(Session& session, messenger_app::face::Profile& db) {
  auto state = session.first_contact().stored_bootstrap_state(db);
  return state && state->starts_with(kRefusedPrefix);
}

ConnectionStatus probe_and_judge(Session& session, messenger_app::face::Profile& db,
                                 const face::RelaySettings& settings,
                                 const TransportConfig& transport) {
  const auto pool = session.relays().verified_pool_to_probe(db, settings, int64_t(now()));
  const ReachableSet reachable = reachable_set(session, pool, transport);
  return session.relays().connection_status(db, settings, int64_t(now()), reachable);
}

}  // namespace

StatusPlan status_plan(Session& session, messenger_app::face::Profile& db,
                       const TransportConfig& transport) {
  StatusPlan plan{.settings = settings_with_ca(session, db, transport)};
  plan.pool = session.relays().verified_pool_to_probe(db, plan.settings, int64_t(now()));
  return plan;
}

ReachableSet reachable_set(Session& session, std::span<const std::string> pool,
                           const TransportConfig& transport, std::stop_token stop) {
  return session.relays().healthy_relays(pool, transport, std::move(stop));
}

ConnectionStatus judged(Session& session, messenger_app::face::Profile& db,
                        const face::RelaySettings& settings, const ReachableSet& reachable) {
  return session.relays().connection_status(db, settings, int64_t(now()), reachable);
}

std::optional<uint64_t> last_sync_at(Session& session, messenger_app::face::Profile& db) {
  return session.relays().list_synced_at(db);
}

LanStatus lan_status_from(const ConnectionStatus& status, std::optional<uint64_t> synced_at) {
  return {.state = std::string(face::name(status.state)),
          .reachable = status.reachable_relays,
          .total = status.total_relays,
          .epoch = status.list_epoch,
          .last_sync = std::string(face::debug_name(status.last_sync)),
          .last_sync_at = synced_at,
          .source = std::string(face::name(status.source)),
          .registry_refusal = status.registry_refusal
                                  ? std::optional<std::string>(face::name(*status.registry_refusal))
                                  : std::nullopt};
}

LanStatus lan_status_judged(Session& session, messenger_app::face::Profile& db,
                            const face::RelaySettings& settings, const ReachableSet& reachable) {
  LanStatus status =
      lan_status_from(judged(session, db, settings, reachable), last_sync_at(session, db));
  status.bootstrap_refused = bootstrap_refused(session, db);
  return status;
}

SwarmStatusDto swarm_status_from(const ConnectionStatus& status) {
  return {.state = std::string(face::name(status.state)),
          .reachable = status.reachable_relays,
          .total = status.total_relays,
          .epoch = status.list_epoch,
          .expired = status.list_expired};
}

CheckpointDto checkpoint_dto(const messenger_app::face::CheckpointStatus& s) {
  return {.state = std::string(messenger_app::face::name(s.state)),
          .height = s.height,
          .target = s.target};
}

ConnectionStatus honest_status(Session& session, messenger_app::face::Profile& db,
                               const TransportConfig& transport) {
  return probe_and_judge(session, db, settings_with_ca(session, db, transport), transport);
}

LanStatus honest_lan_status(Session& session, messenger_app::face::Profile& db,
                            const TransportConfig& transport) {
  LanStatus status =
      lan_status_from(honest_status(session, db, transport), last_sync_at(session, db));
  status.bootstrap_refused = bootstrap_refused(session, db);
  return status;
}

SwarmStatusDto honest_swarm_status(Session& session, messenger_app::face::Profile& db,
                                   const TransportConfig& transport) {
  return swarm_status_from(honest_status(session, db, transport));
}

DiagnosticsReport diagnostics(Session& session, messenger_app::face::Profile& db,
                              const TransportConfig& transport) {
  const face::RelaySettings settings = settings_with_ca(session, db, transport);
  return {.relays = session.relays().diagnostics(db, settings,
                                                 probe_and_judge(session, db, settings, transport)),
          .bootstrap_file = session.first_contact().stored_bootstrap_state(db)};
}

}  // namespace app_lib::lan
