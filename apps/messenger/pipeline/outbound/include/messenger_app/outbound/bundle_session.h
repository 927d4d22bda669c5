// Starting outbound sessions from fetched prekey bundles: a contact's primary device (lifetime
// against the proven chain height, the bundle notes "bundle_refused:" and "fs_reduced:", then
// pinning), and one device of a signed device list (its listed bundle, with a fetched one-time
// prekey only of the same identity). The synchronous steps of the set-up walks; on the borrowed
// profile database's thread.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

struct OpenedBundle {
  messenger_crypto::PrekeyBundle bundle;
  messenger_crypto::MessengerSession session;
};

// BundleRefused (Stale) for a bundle whose non-zero `valid_until_height` lies below the proven
// height, its text kept under "bundle_refused:{contact}"; otherwise that note is emptied,
// "fs_reduced:{contact}" says whether the one-time prekey was missing, and the bundle is
// decoded and a session started (Crypto when either fails). Stores no session; notes that
// cannot be written do not change the outcome.
Result<OpenedBundle> open_fetched_bundle(const messenger_relay_protocol::PrekeyFetchResult& fetched,
                                         messenger_store::EncryptedDb& db,
                                         const messenger_crypto::DeviceIdentity& own,
                                         std::string_view contact_id);

// open_fetched_bundle, then pin_and_store_outbound.
Result<messenger_crypto::MessengerSession> establish_outbound_from_fetch(
    const messenger_relay_protocol::PrekeyFetchResult& fetched, messenger_store::EncryptedDb& db,
    const messenger_crypto::DeviceIdentity& own, std::string_view contact_id);

// Pins a bundle held back for lacking a one-time prekey: notes "bundle_refused:" empty and
// "fs_reduced:" "1", then pin_and_store_outbound.
Result<messenger_crypto::MessengerSession> pin_spare(messenger_store::EncryptedDb& db,
                                                     const messenger_crypto::DeviceIdentity& own,
                                                     std::string_view contact_id,
                                                     OpenedBundle spare);

// A session to one listed device, always on the signed prekey of its device-list bundle; the
// fetched one-time prekey is used only when the fetched bundle decodes to the same Ed25519 and
// Curve25519 keys. Stored under (contact, device), trust "Unverified". Crypto for a listed
// bundle that does not decode or a session that does not start, Store for the row.
Result<messenger_crypto::MessengerSession> establish_to_device_from_fetch(
    const std::optional<messenger_relay_protocol::PrekeyFetchResult>& fetched,
    base::ByteView device_bundle, messenger_store::EncryptedDb& db,
    const messenger_crypto::DeviceIdentity& own, std::string_view contact_id,
    std::string_view device_id);

}  // namespace messenger_app::messaging
