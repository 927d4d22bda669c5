// One copy of a payload sealed for one listed device (a contact's device or one of the
// account's own): the payload framed under the copy's own id, encrypted in that device's
// session, its ciphertext record written as JSON and wrapped for the device's envelope key.
// Pure over its arguments apart from the session, which advances; any thread that owns it.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_crypto/opening_key_field.h"
#include "messenger_crypto/session.h"

namespace messenger_app::messaging {

// The sealed bytes; nothing when the encryption or the wrap fails. The frame carries `field`
// when one is given, else 128 zero bytes.
std::optional<base::Bytes> seal_device_copy(
    messenger_crypto::MessengerSession& session,
    const messenger_crypto::envelope_wrap::WrapPublicKey& key, std::string_view copy_id,
    base::ByteView marked, const std::optional<messenger_crypto::OpeningKeyField>& field);

}  // namespace messenger_app::messaging
