#include "app_lib/lan_commands/network_status_commands.h"

#include <filesystem>
#include <mutex>
#include <type_traits>

#include "app_lib/lan_commands/network_command.h"
#include "app_lib/state_root.h"
#include "app_lib/swarm_setup/background_walks.h"
#include "app_lib/unlock_steps.h"

namespace app_lib {
namespace {

using lan::LanStatus;
using lan::SwarmStatusDto;

// The entry's progress and the audit's state added to the five judged fields.
SwarmStatusDto with_walks(SwarmStatusDto status, Backend& backend, RootlessEntry& entry) {
  status.entry = rootless_status_progress(backend, entry);
  if (auto checkpoint = backend.face().first_contact().checkpoint_status(*backend.db))
    status.checkpoint = lan::checkpoint_dto(*checkpoint);
  return status;
}

template <class Status>
Status judge(Backend& backend, const lan::StatusPlan& plan, const lan::ReachableSet& reachable) {
  if constexpr (std::is_same_v<Status, LanStatus>) {
    return lan::lan_status_judged(backend.face(), *backend.db, plan.settings, reachable);
  } else {
    return with_walks(
        lan::swarm_status_from(lan::judged(backend.face(), *backend.db, plan.settings, reachable)),
        backend, rootless_entry_gate());
  }
}

template <class Status>
base::Result<Status, std::string> with_the_lock_held(Backend& backend) {
  if constexpr (std::is_same_v<Status, LanStatus>) {
    TRY(require_unlocked(backend));
    return lan::honest_lan_status(backend.face(), *backend.db, backend.request_transport());
  } else {
    return swarm_status_of(backend, rootless_entry_gate());
  }
}

}  // namespace

template <class Status>
base::Result<Status, std::string> status_without_holding_the_lock(AppState& state,
                                                                  const AfterProbe& hook) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    lan::StatusPlan plan;
    messenger_app::face::TransportConfig transport;
    std::filesystem::path profile;
    messenger_app::face::Session* session = nullptr;
    {
      auto backend = state.lock();
      TRY(require_unlocked(*backend));
      transport = backend->request_transport();
      session = &backend->face();
      plan = lan::status_plan(*session, *backend->db, transport);
      profile = backend->profile_dir;
    }
    const lan::ReachableSet reachable = lan::reachable_set(*session, plan.pool, transport);
    if (hook) hook();
    auto backend = state.lock();
    if (same_profile_dir(backend->profile_dir, profile)) {
      TRY(require_unlocked(*backend));
      return judge<Status>(*backend, plan, reachable);
    }
  }
  auto backend = state.lock();
  return with_the_lock_held<Status>(*backend);
}

template base::Result<LanStatus, std::string> status_without_holding_the_lock<LanStatus>(
    AppState&, const AfterProbe&);
template base::Result<SwarmStatusDto, std::string> status_without_holding_the_lock<SwarmStatusDto>(
    AppState&, const AfterProbe&);

base::Result<SwarmStatusDto, std::string> swarm_status_of(Backend& backend, RootlessEntry& entry) {
  TRY(require_unlocked(backend));
  return with_walks(
      lan::honest_swarm_status(backend.face(), *backend.db, backend.request_transport()), backend,
      entry);
}

std::optional<lan::EntryProgressDto> rootless_status_progress(Backend& backend,
                                                              RootlessEntry& entry) {
  if (!backend.db || !backend.worker) return std::nullopt;
  {
    std::lock_guard lock(entry.mutex);
    const RootlessEntryGate& gate = entry.gate;
    if (gate.running() && gate.profile() == backend.profile_dir && gate.progress) {
      const auto [height, target] = gate.progress->progress();
      return lan::EntryProgressDto{.height = height, .target = target};
    }
  }
  {
    std::lock_guard lock(entry.mutex);
    if (entry.gate.profile() == backend.profile_dir) return std::nullopt;
  }
  if (backend.own_jobs_routed()) return std::nullopt;
  auto transport = backend.walk_transport();
  if (!transport) return std::nullopt;
  if (!lan::rootless_walk_due(backend.face(), *backend.db, *transport)) return std::nullopt;
  return lan::EntryProgressDto{};
}

base::Result<LanStatus, std::string> lan_status(const AppHandle& app) {
  return network_command(app, "lan_status", [](AppState& state) {
    return status_without_holding_the_lock<LanStatus>(state);
  });
}

base::Result<SwarmStatusDto, std::string> swarm_status(const AppHandle& app) {
  return network_command(app, "swarm_status", [](AppState& state) {
    auto status = status_without_holding_the_lock<SwarmStatusDto>(state);
    // The worker sends what waits for the network at once when a relay answers again.
    if (status) {
      auto backend = state.lock();
      if (backend->worker && backend->db)
        backend->face().texts().note_network(*backend->db, *backend->worker, backend->onion_proxy(),
                                             status->reachable > 0);
    }
    return status;
  });
}

}  // namespace app_lib
