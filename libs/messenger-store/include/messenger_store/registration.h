// The on-chain registration state of each identity layer (`registration_state`, one row per
// layer). Each call is one statement on the handle's thread, inside the caller's
// transaction when one is open.
#pragma once

#include <cstdint>
#include <optional>

#include "messenger_registration/registration.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_store {

// The largest fee that can be stored: its atoms must fit a signed 64-bit column.
inline constexpr uint64_t kMaxStoredFee =
    uint64_t(INT64_MAX) / messenger_registration::kAtomsPerCoin;

// The layer's record, or nothing when none was saved. RegistrationCorrupt for an unknown
// status text, a pending confirmation without its txid, or a registration without a readable
// proof; an unreadable failure reason reads as Other "unknown".
Result<std::optional<messenger_registration::Registration>> load_registration(
    EncryptedDb& db, messenger_registration::Layer layer);
// Replaces the layer's row whole, stamped now. A fee above kMaxStoredFee is refused with Db
// before anything is written.
Result<void> save_registration(EncryptedDb& db,
                               const messenger_registration::Registration& registration);
// The stored record, or without one a fresh LocalOnly record with the layer's default fee
// (nothing is written).
Result<messenger_registration::Registration> load_registration_or_default(
    EncryptedDb& db, messenger_registration::Layer layer, uint64_t open_default_fee,
    uint64_t private_default_fee);

}  // namespace messenger_store
