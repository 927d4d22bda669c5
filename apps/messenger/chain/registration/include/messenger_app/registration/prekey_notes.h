// The stored prekey rotation state, its maintenance at a height (with the chain height notes it
// raises), the notes of device-set changes and publication attempts, and the interface's text
// for the last failure. Free functions on a borrowed
// profile database; one thread (the messaging worker, or a command under the state lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/chain_heights/chain_heights.h"
#include "messenger_crypto/prekeys.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_vault/prekey_state.h"

namespace messenger_app::registration {

inline constexpr std::string_view kPrekeyRotationStateKey = "prekey_rotation_state";
// The failure word of a ghost-mode publication that found no onion route.
inline constexpr std::string_view kGhostOnionRouteMissing = "ghost_onion_route_missing";

// None for a missing blob, a failed read or JSON that does not decode.
std::optional<messenger_vault::prekey::PrekeyState> prekey_rotation_state(
    messenger_store::EncryptedDb& db);
base::Result<void, std::string> save_prekey_rotation_state(
    messenger_store::EncryptedDb& db, const messenger_vault::prekey::PrekeyState& state);

// Stores the current device-set fingerprint in the state when it changed (revision up, reason
// "device-changed" unless a rotation is pending); whether it changed. No stored state: false,
// nothing written.
base::Result<bool, std::string> note_prekey_device_change(messenger_store::EncryptedDb& db);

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

// Raises the proven height to `height` (0 is not noted), loads the state (a new one from
// `signed_prekey`, `height`, `one_time_remaining` and the current device-set fingerprint when
// none is stored; else its one-time count replaced), maintains it with `maker` and saves it. A
// failed read of a stored state is an error, so that a state holding the current and retired
// keys is never replaced; so is a device key that cannot be had for a new state.
base::Result<PrekeyMaintenance, std::string> prekey_maintenance_at_height(
    messenger_store::EncryptedDb& db, uint64_t height, base::ByteView signed_prekey,
    uint32_t one_time_remaining, PrekeyMaker& maker);

std::optional<std::string> prekey_publish_error(messenger_store::EncryptedDb& db);
// "prekey-бандл НЕ опубликован…" with the pending reason in words and the stored error, in
// which the ghost-mode word is explained.
std::optional<std::string> prekey_publish_error_ru(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::registration
