// Judging a relay list fetched from the registry (or adopted by chain-first contact): it is
// stored when it verifies, and every call records exactly one sync outcome. Functions on the
// caller's store handle and thread.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "messenger_app/relay_coordinator/relay_settings.h"
#include "messenger_app/relay_coordinator/sync_outcomes.h"
#include "messenger_app/swarm_routing/build_chain.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_registration/relays.h"

namespace messenger_app::relay_coordinator {

// The outcome of a refused list from its reasons: the first of a fixed order that is present;
// a window reason says NotYetValid when the list's window has not opened at `now`.
SyncOutcome outcome_for_rejections(std::span<const swarm_routing::RelayListRejection> reasons,
                                   const messenger_registration::relays::SignedRelayListV2& list,
                                   int64_t now);

// Under the chain of this build.
SyncOutcome ingest_relay_list(messenger_store::EncryptedDb& db, base::ByteView body,
                              const RelaySettings& settings, int64_t now);
SyncOutcome ingest_relay_list_under(const swarm_routing::BuildChain& chain,
                                    messenger_store::EncryptedDb& db, base::ByteView body,
                                    const RelaySettings& settings, int64_t now);

}  // namespace messenger_app::relay_coordinator
