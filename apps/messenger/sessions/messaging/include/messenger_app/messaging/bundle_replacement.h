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

// While the mark is set (present and not empty) and a chain height is known: that height,
// capped to 32 bits, or the current identity generation when it is higher. Else none, also
// when the mark cannot be read.
std::optional<uint32_t> bundle_replacement_generation(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::messaging
