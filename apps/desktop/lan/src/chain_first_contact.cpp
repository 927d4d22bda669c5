#include "app_lib/lan/chain_first_contact.h"

#include "messenger_app/face/session.h"

namespace app_lib::lan {

RootlessAnswer chain_first_contact(const RootlessWalk& walk, std::stop_token stop) {
  return walk.session->first_contact().walk_chain_first(walk, std::move(stop));
}

std::optional<SyncOutcome> rootless_entry(messenger_app::face::Session& session,
                                          messenger_app::face::Profile& db,
                                          const BootstrapDocument& document,
                                          const messenger_app::face::TransportConfig& transport,
                                          int64_t now, const WalkChecks& checks,
                                          std::stop_token stop) {
  const RootlessWalk walk = RootlessWalk::of(session, db, document, transport, now, checks);
  RootlessAnswer answer = chain_first_contact(walk, stop);
  if (stop.stop_requested()) return std::nullopt;
  return settle_rootless_walk(db, walk, answer);
}

}  // namespace app_lib::lan
