#include "app_lib/lan/rootless_walk.h"

#include "app_lib/lan/bootstrap_file.h"
#include "messenger_app/face/session.h"

namespace app_lib::lan {
namespace {

namespace face = messenger_app::face;

std::optional<BootstrapDocument> accepted_document(face::Session& session,
                                                   messenger_app::face::Profile& db,
                                                   const LanConfig& record,
                                                   const SettleBootstrap& settle) {
  BootstrapState state = settle ? settle(db, record) : settle_bootstrap_file(session, db, record);
  auto* accepted = std::get_if<BootstrapState::Accepted>(&state.value);
  if (!accepted) return std::nullopt;
  return std::move(accepted->document);
}

}  // namespace

RootlessWalk RootlessWalk::of(face::Session& session, messenger_app::face::Profile& db,
                              const BootstrapDocument& document,
                              const messenger_app::face::TransportConfig& transport, int64_t now,
                              const WalkChecks& checks) {
  RootlessWalk walk;
  static_cast<face::ChainFirstWalk&>(walk) =
      session.first_contact().plan_chain_first_walk(db, document, transport, now, checks);
  walk.session = &session;
  return walk;
}

std::optional<RootlessWalk> rootless_walk_due(face::Session& session,
                                              messenger_app::face::Profile& db,
                                              const messenger_app::face::TransportConfig& transport,
                                              const SettleBootstrap& settle,
                                              const WalkChecks& checks) {
  const LanConfig record = load_cfg(session, db);
  if (configured(record)) return std::nullopt;
  auto document = accepted_document(session, db, record, settle);
  const auto at = int64_t(now());
  if (!session.first_contact().entry_points(db, at).empty()) return std::nullopt;
  if (session.relays().has_fresh_chain_swarm(db, at)) return std::nullopt;
  if (session.relays().pinned_root(db)) return std::nullopt;
  if (!document) return std::nullopt;
  return RootlessWalk::of(session, db, *document, transport, at, checks);
}

std::optional<RootlessWalk> checkpoint_walk_due(
    face::Session& session, messenger_app::face::Profile& db,
    const messenger_app::face::TransportConfig& transport, const SettleBootstrap& settle,
    const WalkChecks& checks) {
  auto status = session.first_contact().checkpoint_status(db);
  if (!status || status->state != face::CheckpointState::Pending) return std::nullopt;
  auto document = accepted_document(session, db, load_cfg(session, db), settle);
  if (!document) return std::nullopt;
  RootlessWalk walk = RootlessWalk::of(session, db, *document, transport, int64_t(now()), checks);
  if (!walk.headers->checkpoint_pending()) return std::nullopt;
  return walk;
}

SyncOutcome settle_rootless_walk(messenger_app::face::Profile& db, const RootlessWalk& walk,
                                 const RootlessAnswer& answer) {
  return walk.session->first_contact().settle_chain_first_walk(db, walk, answer);
}

}  // namespace app_lib::lan
