// Delivery receipts to a contact: one pass writes one sealed receipt envelope for each of the
// contact's waiting message ids that is due and came from one device of the contact (the given
// id first): "primary", or a device of the contact's signed list, whose receipts go in that
// device's session, marked for it and wrapped for its envelope key. They go into the contact's
// mailbox, which every device of the contact polls, over its relay swarm or, in ghost mode, along an onion route. An id whose receipt was taken
// (AcceptedByRelay or Degraded) leaves the ack-wait list; a Failed one stays for a later pass.
// Nothing is reported as an error: refusals end the pass, a failure for one id skips it.
// Blocking calls on the thread that owns the profile's store handle (the messaging worker); the
// caller lends the session. A raised stop ends the pass between writes, and abandons the write
// in flight; what was saved by then (counted attempts, sealed receipts) stays.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>
#include <variant>
#include <vector>

#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/onion/onion_transport.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// Where the receipts of one pass go, and how long they may live there.
struct ReceiptRoute {
  struct Swarm {
    std::vector<messenger_relay_client::RelayClient> clients;
    RelayKeySet relay_keys;  // the relays whose storage receipts count
  };
  struct Onion {
    std::vector<OnionHop> hops;
  };
  std::variant<Swarm, Onion> via;
  uint32_t term = 0;  // seconds
};

// The pass for `message_id` from the contact's `device`, whose session is lent, at the wall
// clock's time: due check over the id and the device's listed ids, the send gate of the receipt
// chat, the session's permission, the contact's mailbox ("mb:",
// trimmed), and the route (an onion route when the transport is onion-only, else the mailbox's
// swarm and its storage term). The given id's outcome, or nothing when no receipt was written
// for it.
std::optional<ChatStatus> send_recipient_ack(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    messenger_crypto::MessengerSession& session, std::string_view contact_id,
    std::string_view device, const HistoryKey& history_key, std::string_view message_id,
    std::stop_token stop = {});

// The pass's writes over a known route at `now`: lists the id, then for it and every other
// listed id of the device, in list order, prepares one attempt and writes it. Onion writes are at best
// Degraded; swarm writes AcceptedByRelay once four expected relays signed storage receipts.
std::optional<ChatStatus> send_recipient_ack_via_at(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    const ReceiptRoute& route, messenger_crypto::MessengerSession& session,
    std::string_view contact_id, std::string_view device, const HistoryKey& history_key,
    std::string_view message_id, std::string_view mailbox, uint64_t now,
    std::stop_token stop = {});

}  // namespace messenger_app::messaging
