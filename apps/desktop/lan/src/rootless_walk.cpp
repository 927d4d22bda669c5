#include "app_lib/lan/rootless_walk.h"

#include <cstdio>

#include "app_lib/lan/bootstrap_file.h"
#include "base/overloaded.h"
#include "base/utf8.h"
#include "messenger_app/face/session.h"

namespace app_lib::lan {
namespace {

namespace face = messenger_app::face;
using Error = face::RosterHandshakeError;

constexpr std::string_view kEmptyChainRoster = "проверенный ростер цепи пуст";

// The chain has no relays yet: no usable roster statement, and two sources or more found the
// verified roster empty.
bool chain_has_no_relays(const Error& error) {
  const auto* few = std::get_if<Error::TooFewClaims>(&error.value);
  if (!few || few->usable != 0) return false;
  size_t empty = 0;
  for (const auto& refusal : few->refusals) empty += refusal.reason == kEmptyChainRoster;
  return empty >= 2;
}

face::ChainSwarm chain_swarm_of(const RootlessWalk& walk, const face::ChainFirstContact& contact) {
  face::ChainSwarm out{
      .chain_id = walk.document.chain_id,
      .genesis = base::ascii_lower(base::trim(walk.document.genesis_hash)),
      .roster_epoch = contact.accepted.agreed.roster_epoch,
      .height = contact.accepted.height,
      .anchored = contact.anchors_final,
      .verified_at = walk.now,
      .endpoints = contact.swarm,
  };
  for (const auto& [relay, next] : contact.tls_pins) out.tls_spki_next.push_back({relay, next});
  return out;
}

std::optional<TavrinBootstrapV1> accepted_document(face::Session& session,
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
                              const TavrinBootstrapV1& document,
                              const messenger_relay_client::TransportConfig& transport, int64_t now,
                              const WalkChecks& checks) {
  const face::Hash32 genesis =
      face::genesis_internal_from_display(document.genesis_hash).value_or(face::Hash32{});
  std::optional<std::string> mailbox;
  if (auto id = session.devices().account_mailbox(db)) mailbox = std::move(id).value();
  return RootlessWalk{
      .document = document,
      .mailbox = std::move(mailbox),
      .transport = transport,
      .headers = session.first_contact().stored_proven_headers(db, genesis, checks.fresh),
      .now = now,
      .networks = checks.networks,
      .session = &session};
}

void note_transport_refusal(face::Session& session, messenger_app::face::Profile& db,
                            std::string reason) {
  session.first_contact().note_handshake_refusal(
      db, Error{Error::TooFewClaims{{{"transport", std::move(reason)}}, 0, 2}});
}

std::optional<RootlessWalk> rootless_walk_due(
    face::Session& session, messenger_app::face::Profile& db,
    const messenger_relay_client::TransportConfig& transport, const SettleBootstrap& settle,
    const WalkChecks& checks) {
  const LanConfig record = load_cfg(session, db);
  if (configured(record)) return std::nullopt;
  auto document = accepted_document(session, db, record, settle);
  const auto at = int64_t(now());
  if (!session.first_contact().entry_points(db, at).empty()) return std::nullopt;
  if (session.relays().stored_chain_swarm(db, at)) return std::nullopt;
  if (session.relays().pinned_root(db)) return std::nullopt;
  if (!document) return std::nullopt;
  return RootlessWalk::of(session, db, *document, transport, at, checks);
}

std::optional<RootlessWalk> checkpoint_walk_due(
    face::Session& session, messenger_app::face::Profile& db,
    const messenger_relay_client::TransportConfig& transport, const SettleBootstrap& settle,
    const WalkChecks& checks) {
  auto status = session.first_contact().checkpoint_status(db);
  if (!status ||
      status->state != messenger_gateway_client::proven_headers::CheckpointState::Pending)
    return std::nullopt;
  auto document = accepted_document(session, db, load_cfg(session, db), settle);
  if (!document) return std::nullopt;
  RootlessWalk walk = RootlessWalk::of(session, db, *document, transport, int64_t(now()), checks);
  if (!walk.headers->checkpoint_pending()) return std::nullopt;
  return walk;
}

SyncOutcome settle_rootless_walk(messenger_app::face::Profile& db, const RootlessWalk& walk,
                                 const RootlessAnswer& answer) {
  face::Session& session = *walk.session;
  face::FirstContact& first_contact = session.first_contact();
  first_contact.keep_proven_headers(db, *walk.headers);
  return std::visit(
      base::Overloaded{
          [&](const RootlessAnswer::TransportRefused& refused) {
            note_transport_refusal(session, db, refused.text);
            return session.relays().record_chain_roster_outcome(db, false);
          },
          [&](const Error& error) {
            std::fprintf(stderr, "[lan] chain roster refused: %s\n", face::display(error).c_str());
            const bool no_relays_yet = chain_has_no_relays(error);
            first_contact.note_handshake_refusal(db, error);
            session.relays().note_list_synced(db, walk.now);
            if (!no_relays_yet) return session.relays().record_chain_roster_outcome(db, false);
            auto anchors = face::BootstrapAnchorSwarm::from_file(walk.document, walk.now);
            if (auto stored = session.relays().store_bootstrap_anchor_swarm(db, anchors); !stored) {
              std::fprintf(stderr,
                           "[lan] bootstrap anchors not stored as the pre-registration swarm: %s\n",
                           messenger_app::messaging::debug(stored.error()).c_str());
            }
            return session.relays().record_no_chain_relays_yet(db);
          },
          [&](const face::ChainFirstContact& contact) {
            auto stored = session.relays().store_chain_swarm(db, chain_swarm_of(walk, contact));
            if (!stored) {
              std::fprintf(stderr, "[lan] chain roster accepted but not stored: %s\n",
                           messenger_app::messaging::debug(stored.error()).c_str());
            }
            first_contact.note_handshake_outcome(db, contact.accepted);
            session.relays().note_list_synced(db, walk.now);
            if (!stored) return session.relays().record_chain_roster_outcome(db, false);
            session.relays().clear_bootstrap_anchor_swarm(db);
            return session.relays().record_chain_roster_outcome(db, true);
          }},
      answer.value);
}

}  // namespace app_lib::lan
