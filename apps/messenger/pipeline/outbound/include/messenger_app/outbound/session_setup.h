// Setting up outbound Olm sessions from fetched prekey bundles: to a contact's primary device
// (the relays asked one after another, a bundle without a one-time prekey held back as the one
// spare while a later relay may give a better one; or, in ghost mode, along an onion route) and
// to one device of a signed device list (the relays asked only for a one-time prekey). Ghost mode
// without a route never falls back to asking a relay directly. Blocking calls on the borrowed
// profile database's thread; every relay request takes the caller's stop token, and once it is
// raised nothing more is written (the call ends with Relay(RelayUnavailable)).
#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// The own device identity of the "primary" slot: Store when it cannot be read, Crypto when it
// is missing or does not restore.
Result<messenger_crypto::DeviceIdentity> own_primary_identity(messenger_store::EncryptedDb& db);
// The stored session with the contact's primary device; nothing when there is none, Crypto
// when it does not restore.
Result<std::optional<messenger_crypto::MessengerSession>> stored_primary_session(
    messenger_store::EncryptedDb& db, std::string_view contact_id);

// The stored, pinned session to the contact's primary device, whose bundle is published under
// `mailbox`. Directly: the first bundle with a one-time prekey is pinned; one without is kept
// as the spare (a later one replaces it) and pinned when no later relay gives a better one or a
// later bundle fails to open. Relay errors go on to the next relay; a bundle that fails to open
// without a spare ends the walk with its error. Crypto for no relays, else the last relay's
// error. In ghost mode: the bundle fetched along the route, or
// GhostFirstContactHasNoOnionRoute (PrekeyBundle) without one.
Result<messenger_crypto::MessengerSession> establish_outbound_via(
    std::span<const messenger_relay_client::RelayClient> clients, std::string_view contact_id,
    std::string_view mailbox, const messenger_relay_client::TransportConfig& transport,
    messenger_store::EncryptedDb& db, const messenger_crypto::DeviceIdentity& own,
    std::stop_token stop = {});

// The stored session to the listed device `device_id`, built on the bundle of its device-list
// entry with a one-time prekey fetched from the device's prekey mailbox when one of the same
// identity comes. Directly: a relay that fails counts as no fetch; the first relay whose
// request can be built and whose session is stored ends the walk; otherwise the last error
// (Crypto for no relays). In ghost mode: one fetch along the route (a failed one counts as no
// fetch), or GhostFirstContactHasNoOnionRoute (DevicePrekeyBundle) without a route.
Result<messenger_crypto::MessengerSession> establish_to_device_via(
    std::span<const messenger_relay_client::RelayClient> clients,
    const messenger_relay_client::TransportConfig& transport, messenger_store::EncryptedDb& db,
    const messenger_crypto::DeviceIdentity& own, std::string_view contact_id,
    std::string_view device_id, base::ByteView device_bundle, std::stop_token stop = {});

}  // namespace messenger_app::messaging
