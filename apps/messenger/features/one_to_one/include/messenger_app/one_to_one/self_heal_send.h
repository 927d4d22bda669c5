// The direct send of a one-to-one message in the contact's primary session that heals a stale
// session once: when the sealing finds the stored session not usable (restored from a backup,
// or missing), a new session is set up from the contact's bundle and the message is sealed and
// written again, its row replacing the refusal's "Failed". Blocking calls on the messaging
// worker's thread with its store handle; the session is lent for the call and may be replaced.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/swarm_write/kept_sealed_send.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// Where a new primary session comes from: the relays of the contact's own mailbox, which
// publish its bundle, under the transport.
struct PrimarySetup {
  std::span<const messenger_relay_client::RelayClient> relays;
  std::string_view contact_mailbox;
  const messenger_relay_client::TransportConfig& transport;
  const messenger_crypto::DeviceIdentity& own;
};

// send_over_swarm_keeping_sealed at the swarm's storage term `term`; on SessionStale a new
// session from `setup` (its error is the result), `renewed` set, and the send once more. Every
// other result is the first send's.
Result<ChatStatus> send_over_swarm_self_heal_keeping_sealed(
    std::optional<uint32_t> term, std::span<const messenger_relay_client::RelayClient> relays,
    std::span<const RelayKey> relay_keys, messenger_store::EncryptedDb& db,
    messenger_crypto::MessengerSession& session, const HistoryKey& history_key,
    const SwarmSend& send, std::vector<KeptEnvelope>* keep, const PrimarySetup& setup,
    bool& renewed, std::stop_token stop = {});

}  // namespace messenger_app::messaging
