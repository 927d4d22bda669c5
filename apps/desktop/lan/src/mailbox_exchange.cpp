#include "app_lib/lan/mailbox_exchange.h"

#include "app_lib/lan/ca_choice.h"
#include "app_lib/lan/lan_config.h"
#include "app_lib/lan/relay_list_refresh.h"
#include "messenger_app/face/session.h"

namespace app_lib::lan {

std::string sync(Session& session, messenger_app::face::Profile& db,
                 const std::optional<messenger_app::face::OnionProxy>& onion_proxy) {
  const auto outcome = refresh_relay_list(session, db, load_cfg(session, db), onion_proxy);
  return std::string(messenger_app::face::debug_name(outcome.value_or(SyncOutcome::NotConfigured)));
}

std::string publish(Session& session, messenger_app::face::Profile& db,
                    const TransportConfig& transport, std::string_view mailbox) {
  const size_t relays = profile_swarm(session, db, transport, mailbox).size();
  auto published = session.texts().cached_publish(db, transport, mailbox);
  if (!published) return "publish failed: " + published.error().detail;
  return "published real prekeys to the " + std::to_string(relays) + "-relay swarm";
}

std::vector<std::string> profile_swarm(Session& session, messenger_app::face::Profile& db,
                                       const TransportConfig& transport, std::string_view mailbox) {
  const LanConfig record = load_cfg(session, db);
  apply_ca(session, record);
  const auto settings = settings_over(session, db, record, transport);
  return session.relays().swarm_for(db, mailbox, settings, int64_t(now()));
}

base::Result<std::string, std::string> send(Session& session, messenger_app::face::Profile& db,
                                            const TransportConfig& transport,
                                            std::string_view mailbox, std::string_view text) {
  const std::vector<std::string> swarm = profile_swarm(session, db, transport, mailbox);
  auto sent = session.relays().send_diagnostic_probe(swarm, transport, mailbox, text);
  if (!sent) return base::fail("send failed (swarm size " + std::to_string(swarm.size()) + ")");
  return "sent fp=" + sent->fingerprint + " via=" + sent->via;
}

std::string recv(Session& session, messenger_app::face::Profile& db,
                 const TransportConfig& transport, std::string_view mailbox,
                 std::string_view owner) {
  const std::vector<std::string> fingerprints = session.relays().diagnostic_probe_fingerprints(
      db, profile_swarm(session, db, transport, mailbox), transport, mailbox, owner);
  std::string listed;
  for (const auto& fingerprint : fingerprints) {
    if (!listed.empty()) listed += ",";
    listed += fingerprint;
  }
  return "count=" + std::to_string(fingerprints.size()) + " fps=[" + listed + "]";
}

}  // namespace app_lib::lan
