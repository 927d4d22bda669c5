// The re-issue of the read tokens of the channels that this identity owns, which the sync-all
// arm runs so that readers keep finding the current day's posts. The channel records and their
// upkeep belong to the channels subsystem and reach this code through a hook. Runs on the
// worker thread with the worker's store.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

// What the re-issue reads of one channel record.
struct ChannelForUpkeep {
  std::string id;
  base::Bytes channel_key;
  bool holds_signing_key = false;  // this identity owns the channel
};

struct ChannelsHook {
  // The profile's channels.
  std::function<std::vector<ChannelForUpkeep>(messenger_store::EncryptedDb&)> list_channels;
  // The mailbox id of a channel.
  std::function<std::string(const ChannelForUpkeep&)> channel_mailbox;
  // Sets the channel's current read token at each of the clients; its outcome is its own.
  std::function<void(messenger_store::EncryptedDb&, const ChannelForUpkeep&,
                     std::vector<messenger_relay_client::RelayClient>&, std::stop_token)>
      read_token_upkeep;
};

// For each owned channel with a 32-byte key whose mailbox's swarm has clients, runs the upkeep
// with those clients. Stops between channels once `stop` is requested.
void reissue_read_tokens_of_owned_channels(messenger_store::EncryptedDb& db,
                                           const ChannelsHook& channels,
                                           const messenger_relay_client::TransportConfig& transport,
                                           std::stop_token stop);

}  // namespace messenger_app::runtime
