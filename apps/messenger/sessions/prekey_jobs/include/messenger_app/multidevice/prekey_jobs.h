// The prekey publications of the account's devices that the messaging worker runs as jobs:
// registering the account's multi-device sync mailbox at the account swarm's relays, and
// publishing this device's own "primary" account at its device prekey mailbox. On a linked
// device "primary" is the device's own Olm account, never the donor's copy, so two devices never
// publish prekeys of one account. Blocking functions on a borrowed profile database, run on the
// worker's thread; relays are asked one after another, each request taking the worker's stop
// token, and after a stop nothing more is sent.
#pragma once

#include <stop_token>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::multidevice {

// One-time prekeys behind a device prekey publication.
inline constexpr size_t kDevicePrekeyCount = 10;

// Publishes, at the sync mailbox of the current epoch under its owner token, a bundle of a new
// identity and envelope key that are never stored (one one-time prekey, generation 0), valid for
// kBundleValidityBlocks past the proven height (no limit while none is proven). Success when one
// relay took it; Relay(RelayUnavailable) when none did, Relay(ProxyRequired) for a swarm without
// relays, the blinding key's error, Crypto for a failed build.
messaging::Result<void> cached_md_register(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {});

// Publishes a fresh publication of the "primary" account (created when missing) with
// kDevicePrekeyCount one-time prekeys at "prekeys:" + this device's fingerprint, under the
// device prekey owner token, the one-time prekeys shared out over the relays. The account and
// its header ("md_self_prekey_hdr", whose failed write is ignored) are stored in one immediate
// transaction before anything is sent. Errors as cached_md_register, Store for the store, Crypto
// for a pickle that does not restore.
messaging::Result<void> publish_device_prekeys(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {});

}  // namespace messenger_app::multidevice
