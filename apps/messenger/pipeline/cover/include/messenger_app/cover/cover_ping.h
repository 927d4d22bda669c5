// The cover ping: one cover envelope enqueued on the profile's sending relay into the
// identity's own account mailbox, carrying the same hourly sender-blind token as an ordinary
// send, so that the relay cannot tell it from one. Best effort: the worker drops the outcome.
// Blocking calls on the worker's thread with its store handle; every relay request takes the
// caller's stop token.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::cover {

// The base request of a ping: a cover envelope for `own_mailbox` and its sender-blind token
// for the hour `epoch`; nothing else. Store for the blinding key.
messaging::Result<messenger_relay_protocol::EnqueueRequest> cover_ping_request(
    messenger_store::EncryptedDb& db, std::string_view own_mailbox, uint64_t epoch);

// A mailbox id that is blank once trimmed succeeds without a request; otherwise the client for
// `relay_base` under `transport` (its refusal as Relay) and then cover_ping_via.
messaging::Result<void> cached_cover_ping(messenger_store::EncryptedDb& db,
                                          std::string_view relay_base,
                                          const messenger_relay_client::TransportConfig& transport,
                                          std::string_view own_mailbox, std::stop_token stop = {});

// The ping request for the untrimmed `own_mailbox` in the current hour, adapted to the
// relay (the personal relay's invite token) and sent with the version-1 enqueue. Store for the
// blinding key; Relay with the relay's error; any accepted answer is success.
messaging::Result<void> cover_ping_via(messenger_store::EncryptedDb& db,
                                       const messenger_relay_client::RelayClient& client,
                                       std::string_view own_mailbox, std::stop_token stop = {});

}  // namespace messenger_app::cover
