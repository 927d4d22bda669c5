// The envelope-wrap key stored for a contact's device ("peer_wrap:{contact}:{device}"), to which
// sealed envelopes to that contact are wrapped. Free functions on a borrowed profile database,
// on its thread; each write stands alone or joins the caller's transaction.
#pragma once

#include <optional>
#include <string_view>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/messaging/primary_device.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// The stored key when its value is exactly 32 bytes; nothing for a missing, empty or other
// value and for a failed read.
std::optional<messenger_crypto::envelope_wrap::WrapPublicKey> peer_wrap_key(
    messenger_store::EncryptedDb& db, std::string_view contact_id, std::string_view device_id);

// Writes the key for the device "primary", or an empty value (no key) for none.
Result<void> put_peer_wrap_key(
    messenger_store::EncryptedDb& db, std::string_view contact_id,
    const std::optional<messenger_crypto::envelope_wrap::WrapPublicKey>& key);

}  // namespace messenger_app::messaging
