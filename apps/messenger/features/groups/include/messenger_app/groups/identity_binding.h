// The own account's identity binding: its "primary" and "request" identities each signing the
// pair, so that a group member who pinned either key can read what the other signs. Shipped
// beside the own sender-key distributions; a receiver keeps it per contact once it proves
// itself (member_devices.h). Free functions on a borrowed profile database, on its thread, and
// pure checks for any thread.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups::v2 {

inline constexpr std::string_view kIdentityBindingLabel{"TAVRIN/identity-binding/v1\0", 27};

// The label, then the primary key's Ed25519 and Curve25519 texts and the request key's, each
// behind a u32 length; both identities sign exactly these bytes.
base::Bytes identity_binding_bytes(const IdentityPublicKey& primary,
                                   const IdentityPublicKey& request);

// Whether the two keys differ and each signature verifies under its own key.
bool identity_binding_verifies(const IdentityBinding& binding);

// The "request" account behind the request mailbox; nothing without one or when its pickle
// does not restore. Store when the read fails.
messaging::Result<std::optional<messenger_crypto::DeviceIdentity>> own_request_identity(
    messenger_store::EncryptedDb& db);

// The binding of this device's "primary" and "request" identities; nothing while the account
// has no request identity. Store when a read fails, own_identity's errors.
messaging::Result<std::optional<IdentityBinding>> own_identity_binding(
    messenger_store::EncryptedDb& db);

// The key a binding pairs with `key`: its other key, or nothing when it names `key` not.
std::optional<IdentityPublicKey> bound_partner(const IdentityBinding& binding,
                                               const IdentityPublicKey& key);

}  // namespace messenger_app::groups::v2
