// A one-to-one message sent along an onion route in ghost mode: sealed for the contact's
// primary session, its enqueue request carried to the route's last hop, and the chat row
// recorded with what the first hop's answer proves. An onion send is never AcceptedByRelay:
// the first hop's acceptance gives Degraded, anything else Failed. Blocking, on the borrowed
// profile database's thread; the caller lends the session for the call.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/onion/onion_transport.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// seal_enqueue's error unchanged (its refusal row included); Crypto for a route that cannot be
// wrapped and the seam's error for a first hop without a client, with no row written (the
// session has advanced all the same). Otherwise Degraded or Failed, and with `record_row` the
// outgoing row in that state, with the message id as its envelope id; Store when it cannot be
// written.
Result<ChatStatus> send_over_swarm_onion_via(
    const OnionTransport& via, const std::vector<OnionHop>& hops,
    const messenger_relay_client::TransportConfig& transport, messenger_store::EncryptedDb& db,
    messenger_crypto::MessengerSession& session, std::string_view contact_id,
    std::string_view chat_id, std::string_view recipient_mailbox, const HistoryKey& history_key,
    std::string_view message_id, base::ByteView plaintext, bool record_row, uint32_t ttl_secs,
    std::stop_token stop = {});
// Through RelayOnionTransport.
Result<ChatStatus> send_over_swarm_onion(
    const std::vector<OnionHop>& hops, const messenger_relay_client::TransportConfig& transport,
    messenger_store::EncryptedDb& db, messenger_crypto::MessengerSession& session,
    std::string_view contact_id, std::string_view chat_id, std::string_view recipient_mailbox,
    const HistoryKey& history_key, std::string_view message_id, base::ByteView plaintext,
    bool record_row, uint32_t ttl_secs, std::stop_token stop = {});

}  // namespace messenger_app::messaging
