// Pinning the identity that an opened prekey bundle carries, after an outbound session was
// started from it: a first pin, the pinned identity again, or a changed identity; then the
// contact's wrap key and its new "primary" session. Runs on the borrowed profile database's
// thread and opens no transaction: every write stands on its own.
#pragma once

#include <string_view>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_crypto/session.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// Records what the bundle's identity means for the contact and stores `session` as its
// "primary" session, which it gives back. A changed identity (another Curve25519 key, another
// Ed25519 key, or a pin that cannot be read) sets "IdentityChanged" unless the contact is
// blocked, clears the wrap key and forgets the pair root; the pinned blob stays. Store for a
// failed read or write; the writes made before it stay.
Result<messenger_crypto::MessengerSession> pin_and_store_outbound(
    messenger_store::EncryptedDb& db, const messenger_crypto::DeviceIdentity& own,
    std::string_view contact_id, const messenger_crypto::PrekeyBundle& bundle,
    messenger_crypto::MessengerSession session);

}  // namespace messenger_app::messaging
