/*
 * Parses a fetched relay list, turns away old or expired ones by comparing numbers, and leaves
 * verification and storing to swarm_routing. Only when storing fails for a reason other than a
 * store fault does it ask for the rejection reasons and reduce them to one outcome. The list is
 * judged apart from the recording, so that the many early returns in judge() all pass through a
 * single record_sync() call.
 */
#include "messenger_app/relay_coordinator/relay_list_ingest.h"

#include <algorithm>

#include "json/codec.h"

namespace messenger_app::relay_coordinator {

namespace relays = messenger_registration::relays;
using swarm_routing::RelayListRejection;

SyncOutcome outcome_for_rejections(std::span<const RelayListRejection> reasons,
                                   const relays::SignedRelayListV2& list, int64_t now) {
  auto has = [&](RelayListRejection reason) {
    return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
  };
  // Shared by Expired and OutsideDelegation. Only the list's own window is looked at, so a list
  // that is inside its window but outside its delegation gives RejectedExpired.
  auto out_of_window = [&] {
    return list.window_at(now) == relays::ListWindow::NotYetValid ? SyncOutcome::RejectedNotYetValid
                                                                  : SyncOutcome::RejectedExpired;
  };
  // The first match wins, so the order of these tests is part of the result: a list that is both
  // Empty and Rollback is reported as RejectedEmpty.
  if (has(RelayListRejection::Empty)) return SyncOutcome::RejectedEmpty;
  if (has(RelayListRejection::WrongChain)) return SyncOutcome::RejectedWrongChain;
  if (has(RelayListRejection::NotConfigured)) return SyncOutcome::NotConfigured;
  if (has(RelayListRejection::ForeignChain)) return SyncOutcome::RejectedForeignChain;
  if (has(RelayListRejection::NoPlacement)) return SyncOutcome::RejectedNoPlacement;
  if (has(RelayListRejection::RefusedBase)) return SyncOutcome::RejectedRefusedBase;
  if (has(RelayListRejection::Expired) || has(RelayListRejection::OutsideDelegation))
    return out_of_window();
  if (has(RelayListRejection::Rollback)) return SyncOutcome::RejectedRollback;
  if (has(RelayListRejection::ForeignRoot)) return SyncOutcome::RejectedForeignRoot;
  // Also reached when reasons is empty or holds only reasons not tested above.
  return SyncOutcome::RejectedBadSignature;
}

namespace {

SyncOutcome judge(const swarm_routing::BuildChain& chain, messenger_store::EncryptedDb& db,
                  base::ByteView body, const RelaySettings& settings, int64_t now) {
  std::string_view json = base::as_text(body);
  auto list = wire_json::from_json<relays::SignedRelayListV2>(json);
  if (!list.has_value()) return SyncOutcome::RejectedMalformed;
  // Read before the store call, which may change the stored epoch. With a floor of 7, epoch 6 is
  // RejectedRollback, and once stored, 7 is UpToDate and 8 is Updated.
  uint64_t floor = swarm_routing::stored_epoch(db);
  if (list->epoch < floor) return SyncOutcome::RejectedRollback;
  // A list whose expiry equals now still passes this test.
  if (list->expires_at < now) return SyncOutcome::RejectedExpired;
  auto stored =
      swarm_routing::store_verified_relay_list_v2_under(chain, db, json, settings.network, now);
  if (stored.has_value())
    return list->epoch == floor ? SyncOutcome::UpToDate : SyncOutcome::Updated;
  // Must come before the reasons are gathered: a genuine list that could not be written may have
  // none, and would end as RejectedBadSignature.
  if (stored.error().kind == messaging::MessagingError::Kind::Store)
    return SyncOutcome::StoreFailed;
  // Takes the same chain, text, network and time as the store attempt, so that the reasons
  // describe that refusal.
  auto reasons =
      swarm_routing::observe_relay_list_rejections_under(chain, db, json, settings.network, now);
  return outcome_for_rejections(reasons, *list, now);
}

}  // namespace

SyncOutcome ingest_relay_list_under(const swarm_routing::BuildChain& chain,
                                    messenger_store::EncryptedDb& db, base::ByteView body,
                                    const RelaySettings& settings, int64_t now) {
  SyncOutcome outcome = judge(chain, db, body, settings, now);
  record_sync(db, outcome);
  return outcome;
}

SyncOutcome ingest_relay_list(messenger_store::EncryptedDb& db, base::ByteView body,
                              const RelaySettings& settings, int64_t now) {
  return ingest_relay_list_under(swarm_routing::BuildChain::of_build(), db, body, settings, now);
}

}  // namespace messenger_app::relay_coordinator
