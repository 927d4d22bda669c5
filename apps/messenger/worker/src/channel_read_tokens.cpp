/*
 * Runs the read-token upkeep for the channels whose signing key this account holds, handing each
 * one the relay clients of its mailbox. A stop request is looked at between channels and passed on
 * to the upkeep.
 */
#include "messenger_app/worker/channel_read_tokens.h"

#include "messenger_app/delivery/swarm_clients.h"

namespace messenger_app::runtime {

namespace {
constexpr size_t kChannelKeySize = 32;
}  // namespace

void reissue_read_tokens_of_owned_channels(messenger_store::EncryptedDb& db,
                                           const ChannelsHook& channels,
                                           const messenger_relay_client::TransportConfig& transport,
                                           std::stop_token stop) {
  for (const ChannelForUpkeep& channel : channels.list_channels(db)) {
    if (stop.stop_requested()) return;
    // Channels that are only read, or whose key is not 32 bytes long, are passed over.
    if (!channel.holds_signing_key || channel.channel_key.size() != kChannelKeySize) continue;
    auto swarm =
        messaging::swarm_clients_and_keys(db, channels.channel_mailbox(channel), transport);
    if (swarm.clients.empty()) continue;
    channels.read_token_upkeep(db, channel, swarm.clients, stop);
  }
}

}  // namespace messenger_app::runtime
