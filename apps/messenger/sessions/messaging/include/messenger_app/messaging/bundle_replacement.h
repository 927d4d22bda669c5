// The mark that makes the next key publication of a profile replace its published prekey
// bundle instead of topping it up: set when an identity is restored from its phrase, whose old
// bundle on the relays may hold keys this device no longer has, and the generation that such a
// replacement asks for. Functions of a borrowed database; the database's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

inline constexpr std::string_view kBundleReplacementPendingKey = "bundle_replacement_pending.v1";

// Stores the one-byte mark; the store's failure as Store.
Result<void> mark_bundle_replacement_pending(messenger_store::EncryptedDb& db);

// While the mark is set (present and not empty): the known chain height, capped to 32 bits, or
// the current identity generation when it is higher; before any height is known, one above the
// current identity generation, so that the one-time keys the lost device left on the relays
// (of a lower generation) go and first messages find this device's. Else none, also when the
// mark cannot be read.
std::optional<uint32_t> bundle_replacement_generation(messenger_store::EncryptedDb& db);
// Whether a replacement made now is the one the mark waits for, after which it goes: a chain
// height is known, so that its generation outdoes whatever the lost device published.
bool bundle_replacement_settles(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::messaging
