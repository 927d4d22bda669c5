// The delivery of one MLS application payload to every other member: one relay envelope per
// member mailbox, all through the account's sending relay, each with a fresh envelope id, nonce
// and hourly sender-blind token, written one after another. Blocking, on the messaging worker's
// thread with its store handle.
#pragma once

#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::mls {

// What became of each member's envelope, in the members' order: AcceptedByRelay, Degraded
// (taken without a receipt that proves it) or Failed. A refused relay client is Relay; a
// blinding key that cannot be had, its error. A raised stop ends the broadcast before the next
// member, whose envelope and the rest read Failed: the caller, whose race was lost, records
// nothing.
messaging::Result<std::vector<messaging::ChatStatus>> mls_broadcast_each(
    messenger_store::EncryptedDb& db, std::string_view relay_base,
    const messenger_relay_client::TransportConfig& transport, base::ByteView payload,
    std::span<const std::string> members, std::stop_token stop = {});

// The members' states as one: AcceptedByRelay when every one is, Degraded when any was taken,
// else Failed (also for no members).
messaging::ChatStatus combined_state(std::span<const messaging::ChatStatus> members);

// The broadcast to every member, its states combined.
messaging::Result<messaging::ChatStatus> cached_mls_broadcast(
    messenger_store::EncryptedDb& db, std::string_view relay_base,
    const messenger_relay_client::TransportConfig& transport, base::ByteView payload,
    std::span<const std::string> members, std::stop_token stop = {});

}  // namespace messenger_app::mls
