// The two publications of an identity's keys: the "primary" account's prekey bundle on the
// relays of its account mailbox (along onion routes in ghost mode), and the "request"
// account's on the relays of the request mailbox (always direct). Each commits its local half
// (account, keys, owner token) before the first relay request, so a failed or abandoned
// delivery loses nothing; the account publication records its outcome in the prekey
// maintenance state unless it was stopped. Blocking calls on the thread that owns the
// database (the identity's messaging worker); no transaction is open across a network wait.
#pragma once

#include <stop_token>
#include <string_view>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// One-time prekeys published with every run of the request channel.
inline constexpr size_t kRequestChannelOneTimePrekeys = 20;

// Builds the "primary" publication by rule (creating the account on first use) and delivers
// it to `mailbox`'s swarm. Ghost mode (`require_tls_hops` or `onion_only`) goes along onion routes, and no
// route at all is recorded as "ghost_onion_route_missing". A linked device publishes nothing
// here: the account's bundle is its donor's, and the device's own bundle goes with the device
// list (multidevice::publish_device_prekeys).
Result<void> cached_publish(messenger_store::EncryptedDb& db,
                            const messenger_relay_client::TransportConfig& transport,
                            std::string_view mailbox, std::stop_token stop = {});

// A new signed prekey and kRequestChannelOneTimePrekeys one-time prekeys of the "request"
// account (created when missing), stored with the request mailbox's owner token, then sent
// directly to that mailbox's swarm. A success clears the "request channel due" mark as it
// stood before the publication began. Nothing on a linked device, whose donor serves the
// channel.
Result<void> publish_request_channel(messenger_store::EncryptedDb& db,
                                     const messenger_relay_client::TransportConfig& transport,
                                     std::stop_token stop = {});

}  // namespace messenger_app::messaging
