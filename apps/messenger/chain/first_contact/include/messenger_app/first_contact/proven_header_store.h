// The profile's proven-header memory at rest ("proven_headers_v1"): restored for a walk, saved
// inside one immediate transaction that first merges what other walks of the profile saved
// meanwhile, so their saves never undo each other, and the chain swarm
// ("relay_swarm_from_chain_v1") emptied when the release-checkpoint audit turns to "rejected"; also
// the audit's status for status screens. The database handle belongs to the caller's thread; the
// memory is shared.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/first_contact/chain_hex.h"
#include "messenger_gateway_client/proven_headers.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::first_contact {

inline constexpr std::string_view kProvenHeadersKey = "proven_headers_v1";

using messenger_gateway_client::proven_headers::CheckpointStatus;
using messenger_gateway_client::proven_headers::ProvenHeaders;

// Makes a memory anchored at a genesis alone (ProvenHeaders::create, or a test's own
// proof-of-work check).
using FreshProvenHeaders = std::function<std::shared_ptr<ProvenHeaders>(const Hash32& genesis)>;

// The stored memory for `genesis` (internal order); a memory anchored at the genesis alone when
// none is stored or it cannot be read. With `fresh`, the stored memory merged into the one it
// makes.
std::shared_ptr<ProvenHeaders> stored_proven_headers(messenger_store::EncryptedDb& db,
                                                     const Hash32& genesis,
                                                     const FreshProvenHeaders& fresh = {});

// Merges the stored snapshot into `headers` and stores the result when it changed; the first
// save of a "rejected" audit empties the chain swarm. A "D-537: " text (or the checkpoint
// rollback's) on failure, the database then left as it was.
base::Result<void, std::string> keep_proven_headers_required(messenger_store::EncryptedDb& db,
                                                             ProvenHeaders& headers);
// The same, for callers that only want a best effort.
void keep_proven_headers(messenger_store::EncryptedDb& db, ProvenHeaders& headers);

// The audit status of the memory stored for the accepted chain; nothing without an accepted
// chain or without an audit.
std::optional<CheckpointStatus> checkpoint_status(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::first_contact
