// The relay clients of the swarm that serves the account mailbox, built afresh on every call.
// A function on the borrowed profile database; its thread.
#pragma once

#include <vector>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::multidevice {

// In swarm order, under `transport`; the error of account_mailbox when the account's blinding
// key cannot be had.
messaging::Result<std::vector<messenger_relay_client::RelayClient>> account_swarm_clients(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport);

}  // namespace messenger_app::multidevice
