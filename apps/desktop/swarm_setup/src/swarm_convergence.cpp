/*
 * Brings the open profiles, active and standby, to one registry config. source_record picks the
 * config, and without one nothing is written to the targets. Each target is then compared with it,
 * configured and prepared, and its worker is refreshed if its record had differed.
 */
#include "app_lib/swarm_setup/swarm_convergence.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "app_lib/lan/bootstrap_file.h"
#include "app_lib/lan/lan_config.h"
#include "app_lib/lan/lan_defaults.h"
#include "app_lib/unlock_steps.h"
#include "base/utf8.h"

namespace app_lib {
namespace {

bool names_registry(const lan::LanConfig& record) {
  return !base::trim(record.registry_url).empty();
}

// The active profile's own record wins, then the first standby session whose record names a
// registry.
std::optional<lan::LanConfig> source_record(Backend& backend) {
  if (backend.db) {
    if (auto own = lan::load_cfg(backend.face(), *backend.db); names_registry(own)) return own;
  }
  for (auto& session : backend.standby) {
    if (!session.db) continue;
    if (auto record = lan::load_cfg(backend.face(), *session.db); names_registry(record))
      return record;
  }
  // The defaults are forced only once no open profile names a registry, and they need the active
  // database to be written to. The record is then read back, as it may still name none.
  if (!backend.db) return std::nullopt;
  (void)lan::bootstrap_from_defaults_forced(backend.face(), *backend.db, backend.config_dirs);
  if (auto forced = lan::load_cfg(backend.face(), *backend.db); names_registry(forced))
    return forced;
  return std::nullopt;
}

bool differs(const lan::LanConfig& a, const lan::LanConfig& b) {
  return base::trim(a.registry_url) != base::trim(b.registry_url) ||
         base::trim(a.root_pubkey_hex) != base::trim(b.root_pubkey_hex) ||
         base::trim(a.ca_path) != base::trim(b.ca_path);
}

// Borrows the database and worker from the backend, so it must not outlive the call. The worker
// may be null.
struct Target {
  messenger_app::face::Profile& db;
  messenger_app::face::Worker* worker;
};

}  // namespace

void converge_swarm_across_identities(Backend& backend, const RefreshWorkerMailbox& refresh) {
  const std::optional<lan::LanConfig> source = source_record(backend);
  if (!source) return;

  std::vector<Target> targets;
  if (backend.db) targets.push_back({*backend.db, backend.worker.get()});
  for (auto& session : backend.standby) {
    if (session.db) targets.push_back({*session.db, session.worker.get()});
  }
  const std::string_view ca = base::trim(source->ca_path);
  std::error_code error;
  // A CA path that is not on disk is passed on as empty. With the error code overload, a failed
  // lookup counts as missing instead of throwing.
  const std::string ca_given =
      !ca.empty() && std::filesystem::exists(std::filesystem::path(ca), error) ? std::string(ca)
                                                                               : std::string();
  size_t healed = 0;
  for (const Target& target : targets) {
    // Compared before configure overwrites the record; afterwards the difference could no longer
    // be seen.
    const bool differed = differs(lan::load_cfg(backend.face(), target.db), *source);
    healed += differed;
    (void)lan::configure(backend.face(), target.db, source->registry_url, source->root_pubkey_hex,
                         ca_given, source->network);
    lan::prepare_on_unlock(backend.face(), target.db);
    if (differed && target.worker && refresh) refresh(*target.worker);
  }
  if (healed > 0) {
    std::fprintf(stderr, "[lan] swarm-converge: healed the swarm config on %zu identity DB(s)\n",
                 healed);
  }
}

}  // namespace app_lib
