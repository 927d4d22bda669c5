/*
 * Derives the account mailbox name first, then looks up the swarm of that mailbox and keeps only
 * the clients; without a name no client is built.
 */
#include "messenger_app/multidevice/account_swarm.h"

#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/multidevice/account_mailbox.h"

namespace messenger_app::multidevice {

messaging::Result<std::vector<messenger_relay_client::RelayClient>> account_swarm_clients(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport) {
  const std::string mailbox = TRY(account_mailbox(db));
  return messaging::swarm_clients_and_keys(db, mailbox, transport).clients;
}

}  // namespace messenger_app::multidevice
