#include "app_lib/lan/mailbox_exchange.h"

#include "app_lib/lan/ca_choice.h"
#include "app_lib/lan/lan_config.h"
#include "app_lib/lan/relay_list_refresh.h"
#include "app_lib/outbound_http/profile_transport.h"
#include "messenger_app/face/session.h"

namespace app_lib::lan {
namespace {

// The mailbox's swarm under the settings of the stored record, its CA applied, and the
// profile's transport.
std::vector<std::string> mailbox_swarm(Session& session, messenger_app::face::Profile& db,
                                       std::string_view mailbox) {
  const LanConfig record = load_cfg(session, db);
  apply_ca(record);
  const auto settings =
      settings_over(session, db, record, outbound_http::profile_transport(session, db));
  return session.relays().swarm_for(db, mailbox, settings, int64_t(now()));
}

}  // namespace

std::string sync(Session& session, messenger_app::face::Profile& db) {
  const auto outcome = refresh_relay_list(session, db, load_cfg(session, db));
  return std::string(messenger_app::face::debug_name(outcome.value_or(SyncOutcome::NotConfigured)));
}

std::string publish(Session& session, messenger_app::face::Profile& db, std::string_view mailbox) {
  const auto transport = outbound_http::profile_transport(session, db);
  const size_t relays = mailbox_swarm(session, db, mailbox).size();
  auto published = session.texts().cached_publish(db, transport, mailbox);
  if (!published) return "publish failed: " + published.error().detail;
  return "published real prekeys to the " + std::to_string(relays) + "-relay swarm";
}

ProbeSwarm profile_swarm(Session& session, messenger_app::face::Profile& db,
                         std::string_view mailbox) {
  return {.bases = mailbox_swarm(session, db, mailbox),
          .client_for = [&session, transport = outbound_http::profile_transport(session, db)](
                            std::string_view base) {
            return session.relays().relay_client(base, transport);
          }};
}

base::Result<std::string, std::string> send(Session& session, messenger_app::face::Profile& db,
                                            std::string_view mailbox, std::string_view text) {
  return send(profile_swarm(session, db, mailbox), mailbox, text);
}

std::string recv(Session& session, messenger_app::face::Profile& db, std::string_view mailbox,
                 std::string_view owner) {
  return recv(session.relays(), db, profile_swarm(session, db, mailbox), mailbox, owner);
}

}  // namespace app_lib::lan
