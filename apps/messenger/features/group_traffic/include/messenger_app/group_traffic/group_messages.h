// Sending one group message of this device: the own sender chain steps once (the step stored
// before anything is sent), the text is sealed once under the step's key and signed as a
// "\0TGRPM2\0" payload, and one copy wrapped for each receiving device goes into each member's
// mailbox (the own mailbox for the account's other devices) over the member's relay swarm or,
// when the relays ask for onion routes, along one route. The outgoing row "group:{group_id}" is
// written "Sending" before the first copy and settled to the summary of every copy's outcome.
// Blocking calls on the messaging worker's thread with its store handle; every relay request
// takes the job's stop token, and once it is raised nothing more is written (the send answers
// Relay(RelayUnavailable); copies already out stay out, the row stays "Sending").
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string_view>

#include "messenger_app/groups/member_relays.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups {

// Called inside the transaction that settles a send, or a resend, of one message, with the
// number of its copies that stay kept; its error rolls that transaction back. The sender's
// own record of the message moves with its row and its copies this way.
using CopiesSettled = std::function<messaging::Result<void>(size_t kept)>;

// The stored state of the row: Failed when no copy was taken (no copy at all included) and
// none is kept, WaitingForNetwork when none was taken and some are kept, AcceptedByRelay when
// every copy was, else Degraded. A copy that no relay (or route) took is kept, in the
// transaction that writes the row's state, to go again (resend_kept_copies), while there is
// room for it (kept_copies.h). A member the send gate refuses, one without an envelope key, or
// left out by a distribution run first (a pending rekey) counts one Failed. Errors before the row:
// the own chain's, the rekey mark's and distribution's, the identity's, the binding's (Crypto when
// there is none), Store for the member list; after the row was written (it then keeps the summary
// so far): Store or Crypto of a wrap key or a copy. Store when the settled row cannot be written.
// `settled`, when given, is called in the transaction that settles the row.
messaging::Result<messaging::ChatStatus> group_send_swarm(
    messenger_store::EncryptedDb& db, const MemberRelays& relays,
    const messaging::HistoryKey& history_key, std::string_view group_id,
    std::string_view own_mailbox, std::string_view message_id, std::string_view text,
    std::stop_token stop = {}, const CopiesSettled& settled = {});

// The copies of the group's messages that no relay took (kept_copies.h) and whose message is
// not journalled by the sender (those go by resend_message_copies), each once more as it is: along
// a route to its member's swarm (a fresh one after a failure) under onion routing, else to the
// member's relays. A copy that goes is forgotten, and a message row that waited or read "Failed"
// then reads "Degraded", in one transaction. A row that waits for copies whose lifetime is over at
// `now` ends "Failed" with the relays' failure as its reason. The number of copies that went; Store
// for a store failure, stopped() once the stop is raised.
messaging::Result<size_t> resend_kept_copies(messenger_store::EncryptedDb& db,
                                             const MemberRelays& relays, std::string_view group_id,
                                             std::stop_token stop = {}, uint64_t now = 0);

// The kept copies of one message once more, as resend_kept_copies sends them; those that went
// are forgotten, and its row that waited or read "Failed" then reads "Degraded", in one
// transaction with `settled`, which is given how many stay kept. The number that went; Store
// for a store failure, stopped() once the stop is raised (then nothing is written).
messaging::Result<size_t> resend_message_copies(
    messenger_store::EncryptedDb& db, const MemberRelays& relays, std::string_view group_id,
    std::string_view message_id, const CopiesSettled& settled, std::stop_token stop = {});

}  // namespace messenger_app::groups
