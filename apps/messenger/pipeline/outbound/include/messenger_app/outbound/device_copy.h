// One copy of a payload sealed for one listed device (a contact's device or one of the
// account's own): the payload framed under the copy's own id, encrypted in that device's
// session, its ciphertext record written as JSON and wrapped for the device's envelope key.
// The sealing is pure over its arguments apart from the session, which advances; the session is
// then stored beside the device's other sessions. Any thread that owns the session.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_crypto/opening_key_field.h"
#include "messenger_crypto/session.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/store_error.h"

namespace messenger_app::messaging {

// The sealed bytes; nothing when the encryption or the wrap fails. The frame carries `field`
// when one is given, else 128 zero bytes.
std::optional<base::Bytes> seal_device_copy(
    messenger_crypto::MessengerSession& session,
    const messenger_crypto::envelope_wrap::WrapPublicKey& key, std::string_view copy_id,
    base::ByteView marked, const std::optional<messenger_crypto::OpeningKeyField>& field);

// Stores `session`, advanced by the copies sealed in it, as the session of `contact_id`'s device
// `device_id` under `trust` (a listed device's session is never one left stale by a restore).
// Called before the copy leaves: a copy sent under a ratchet step that was never stored would be
// followed, on the next send, by another under the same message key.
messenger_store::Result<void> save_device_session(messenger_store::EncryptedDb& db,
                                                  std::string_view contact_id,
                                                  std::string_view device_id,
                                                  const messenger_crypto::MessengerSession& session,
                                                  const SessionTrust& trust);

}  // namespace messenger_app::messaging
