// The chain heights a profile knows (the proven one and a gateway's announced tip, clamped), the
// stored prekey rotation state, its maintenance at a height and the notes of publication
// attempts, with the interface's text for the last failure. Free functions on a borrowed
// profile database; one thread (the messaging worker, or a command under the state lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_crypto/prekeys.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_vault/prekey_state.h"

namespace messenger_app::registration {

inline constexpr std::string_view kChainHeightProvenKey = "chain_height_proven";
inline constexpr std::string_view kChainTipObservedKey = "chain_tip_observed";
inline constexpr std::string_view kPrekeyRotationStateKey = "prekey_rotation_state";
// The failure word of a ghost-mode publication that found no onion route.
inline constexpr std::string_view kGhostOnionRouteMissing = "ghost_onion_route_missing";

// Raises "chain_height_proven" to `height` (written back also when unchanged); the stored
// value after the update. Store errors are ignored.
uint64_t note_chain_height(messenger_store::EncryptedDb& db, uint64_t height);
std::optional<uint64_t> last_known_chain_height(messenger_store::EncryptedDb& db);

// Stores an announced tip, at most the last height of the epoch after the next one past what
// is known, never lowering the stored value; the stored value.
uint64_t note_observed_chain_tip(messenger_store::EncryptedDb& db, uint64_t tip);

// The larger of the proven and the observed height, 0 when neither is stored.
uint64_t bundle_replacement_height(messenger_store::EncryptedDb& db);

// None for a missing blob, a failed read or JSON that does not decode.
std::optional<messenger_vault::prekey::PrekeyState> prekey_rotation_state(
    messenger_store::EncryptedDb& db);
base::Result<void, std::string> save_prekey_rotation_state(
    messenger_store::EncryptedDb& db, const messenger_vault::prekey::PrekeyState& state);

// Records `error` as the stored state's last publication error (save errors ignored); returns
// it.
std::string note_prekey_publish_failed(messenger_store::EncryptedDb& db, std::string_view error);
// Marks the current revision published at the proven height (else at the signed prekey's).
base::Result<void, std::string> note_prekey_bundle_published(messenger_store::EncryptedDb& db);

using PrekeyMaker =
    messenger_vault::prekey::PrekeyMaker<messenger_crypto::SignedPrekey,
                                         messenger_crypto::OneTimePrekey>;

struct PrekeyMaintenance {
  messenger_vault::prekey::MaintenanceReport report;
  std::optional<messenger_crypto::SignedPrekey> rotated;  // the new signed prekey, if made
  std::vector<messenger_crypto::OneTimePrekey> one_time;  // the refill, if any
};

// Raises the proven height to `height` (0 is not noted), loads the state (a new one from `signed_prekey`,
// `height`, `one_time_remaining` and `device_fingerprint` when none is stored; else its
// one-time count replaced), maintains it with `maker` and saves it. A failed read of a stored
// state is an error, so that a state holding the current and retired keys is never replaced.
base::Result<PrekeyMaintenance, std::string> prekey_maintenance_at_height(
    messenger_store::EncryptedDb& db, uint64_t height, base::ByteView signed_prekey,
    uint32_t one_time_remaining, base::ByteView device_fingerprint, PrekeyMaker& maker);

std::optional<std::string> prekey_publish_error(messenger_store::EncryptedDb& db);
// "prekey-бандл НЕ опубликован…" with the pending reason and the stored error, in which the
// ghost-mode word is explained.
std::optional<std::string> prekey_publish_error_ru(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::registration
