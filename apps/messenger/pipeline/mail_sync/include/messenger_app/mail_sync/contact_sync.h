// The sync of one contact's chat: one pass over the own account mailbox (every relay of its
// swarm, or one poll along an onion route in ghost mode) decrypted with that contact's sessions
// only, so that other senders' envelopes stay for the account poll, then the contact's pair
// mailboxes; the letters that waited for a key follow in one_to_one/chat_sync.h. The contact's
// primary session lives in the worker's session cache between runs: a pass takes it out and
// puts the newest one back only once its account-mailbox pages are done. Pages are read
// without poll cursors, a further one only while the acknowledgements remove envelopes.
// Blocking calls on the messaging worker's thread with its store connection, under the round's
// stop token.
#pragma once

#include <cstddef>
#include <string_view>

#include "messenger_app/mail_sync/mailbox_poll.h"
#include "messenger_app/mail_sync/poll_round.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/messaging/session_cache.h"

namespace messenger_app::messaging {

// What one sync concerns: the contact whose sessions decrypt, the chat that receives.
struct ChatSync {
  std::string_view contact_id;
  std::string_view chat_id;
};

// One pass: the visible messages of the account mailbox and of the contact's pair mailboxes.
// Errors: Store and Crypto for the store's identity, mailbox, owner token and stored primary
// session, Relay(ProxyRequired) in ghost mode without a route, a decryption error (after the
// acknowledgements were spread), along an onion route the round trip's or Crypto for an answer
// that is no envelope list; when no relay and no pair mailbox delivered, the last relay error,
// else Crypto.
Result<size_t> cached_sync_once(const PollRound& round, SessionCache& cache, const ChatSync& chat);

}  // namespace messenger_app::messaging
