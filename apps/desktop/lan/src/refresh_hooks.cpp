#include "app_lib/lan/refresh_hooks.h"

#include "app_lib/lan/bootstrap_file.h"
#include "app_lib/lan/ca_choice.h"
#include "app_lib/lan/lan_config.h"
#include "app_lib/lan/relay_list_refresh.h"
#include "app_lib/lan/walk_race.h"
#include "app_lib/perf/phase.h"

namespace app_lib::lan {

SyncOutcome apply_ca_and_refresh_on_unlock(messenger_app::face::Session& session,
                                           messenger_app::face::Profile& db,
                                           const std::optional<OnionProxy>& onion_proxy) {
  perf::Phase phase("apply_ca_refresh");
  const LanConfig record = load_cfg(session, db);
  apply_ca(session, record);
  if (!configured(record)) {
    (void)settle_bootstrap_file(session, db, record);
    return SyncOutcome::NotConfigured;
  }
  return refresh_relay_list(session, db, record, onion_proxy).value_or(SyncOutcome::NotConfigured);
}

void refresh_after_unlock(messenger_app::face::Session& session, messenger_app::face::Profile& db,
                          const messenger_app::face::StopFlag& flags,
                          const std::optional<OnionProxy>& onion_proxy) {
  const LanConfig record = load_cfg(session, db);
  if (configured(record)) {
    refresh_mailbox_epoch(session, db, flags, onion_proxy);
  } else {
    (void)settle_bootstrap_file(session, db, record);
  }
}

void refresh_mailbox_epoch(messenger_app::face::Session& session, messenger_app::face::Profile& db,
                           const messenger_app::face::StopFlag& flags,
                           const std::optional<OnionProxy>& onion_proxy) {
  perf::Phase phase("worker_mailbox_refresh");
  const LanConfig record = load_cfg(session, db);
  (void)refresh_until_lock(
      [&](std::stop_token stop) {
        return refresh_relay_list(session, db, record, onion_proxy, stop);
      },
      flags);
}

std::optional<SyncOutcome> refresh_until_lock(
    const std::function<std::optional<SyncOutcome>(std::stop_token)>& refresh,
    const messenger_app::face::StopFlag& flags) {
  std::optional<SyncOutcome> outcome;
  const bool ended = run_until_stopped([&] { return flags.stop_raised(); },
                                       [&](std::stop_token stop) { outcome = refresh(stop); });
  if (!ended) return std::nullopt;
  return outcome;
}

}  // namespace app_lib::lan
