/*
 * Keeps the memory of proven headers in one encrypted blob and brings it back for a given genesis.
 * Saving first merges the stored blob into the live memory, then writes the combined snapshot, all
 * in one transaction, so the caller's memory can change on a save. When the checkpoint turns to
 * rejected, the same transaction also empties the stored chain swarm.
 */
#include "messenger_app/first_contact/proven_header_store.h"

#include <algorithm>

#include "messenger_gateway_client/chain_profiles.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::first_contact {

using messenger_gateway_client::proven_headers::CheckpointState;

namespace {

bool is_rejected(const std::optional<CheckpointStatus>& status) {
  return status && status->state == CheckpointState::Rejected;
}

base::Failure<std::string> d537(std::string_view what, const messenger_store::StoreError& error) {
  return base::fail("D-537: " + std::string(what) + ": " + messenger_store::debug(error));
}

}  // namespace

std::shared_ptr<ProvenHeaders> stored_proven_headers(messenger_store::EncryptedDb& db,
                                                     const Hash32& genesis,
                                                     const FreshProvenHeaders& fresh) {
  const auto saved = messenger_store::get_blob(db, kProvenHeadersKey);
  // With a factory, the saved bytes are merged into the memory it makes. Without one, the memory
  // is restored straight from them, or created new when nothing is saved.
  if (!fresh)
    return saved ? ProvenHeaders::restore(genesis, *saved) : ProvenHeaders::create(genesis);
  auto memory = fresh(genesis);
  if (saved) memory->retain_saved(*saved);
  return memory;
}

base::Result<void, std::string> keep_proven_headers_required(messenger_store::EncryptedDb& db,
                                                             ProvenHeaders& headers) {
  auto tx = db.immediate_tx();
  if (!tx) return d537("cannot begin verified header update", tx.error());
  // From here on every early return drops `tx`, which rolls the transaction back.
  auto saved = messenger_store::read_blob(db, kProvenHeadersKey);
  if (!saved) return d537("cannot read verified headers", saved.error());
  // Read again inside the transaction, because another writer may have saved headers since this
  // memory was loaded; the snapshot below replaces the whole blob.
  if (*saved) headers.retain_saved(**saved);

  // The chain swarm was taken from a chain the audit now rejects: drop it, once, on the turn.
  if (is_rejected(headers.checkpoint_status()) &&
      (!*saved ||
       !is_rejected(ProvenHeaders::restore(headers.anchor(), **saved)->checkpoint_status()))) {
    // Reached only when the live status is rejected and the saved one was not, or nothing was
    // saved. A blob that already restores as rejected skips this, so a swarm stored later is not
    // wiped on each save.
    if (!messenger_store::put_blob(db, messenger_store::kChainSwarmKey, {})) {
      // The store's own error is not shown: the rollback reports the messaging error kind.
      return base::fail(std::string("checkpoint rollback: Crypto"));
    }
  }

  const auto snapshot = headers.saved_snapshot();
  // An unchanged snapshot is not rewritten, and a missing one leaves the blob alone. The commit is
  // still needed then, as the swarm may have been emptied above.
  if (snapshot && (!*saved || !std::ranges::equal(*snapshot, **saved))) {
    if (auto put = messenger_store::put_blob(db, kProvenHeadersKey, *snapshot); !put) {
      return d537("cannot persist verified headers", put.error());
    }
  }
  if (auto committed = tx->commit(); !committed) {
    return d537("cannot commit verified headers", committed.error());
  }
  return {};
}

// Best effort: a failed save goes unreported, and the live memory may still have taken in the
// saved headers.
void keep_proven_headers(messenger_store::EncryptedDb& db, ProvenHeaders& headers) {
  (void)keep_proven_headers_required(db, headers);
}

// An empty result covers three cases: no accepted profile, a genesis that does not parse, and a
// memory that has no checkpoint status.
std::optional<CheckpointStatus> checkpoint_status(messenger_store::EncryptedDb& db) {
  const auto& accepted = messenger_gateway_client::chain_profiles().accepted();
  if (accepted.empty()) return std::nullopt;
  const auto genesis = genesis_internal_from_display(accepted.front().genesis_hex);
  if (!genesis) return std::nullopt;
  return stored_proven_headers(db, *genesis)->checkpoint_status();
}

}  // namespace messenger_app::first_contact
