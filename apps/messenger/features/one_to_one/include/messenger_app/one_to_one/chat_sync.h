// The sync of one contact's chat as the worker's sync job runs it: the pass over the own account
// mailbox and the contact's pair mailboxes (mail_sync/contact_sync.h), then the letters that
// waited for that key (send_job.h). Blocking calls on the messaging worker's thread with its
// store connection, under the round's stop token.
#pragma once

#include <cstddef>
#include <optional>

#include "messenger_app/mail_sync/contact_sync.h"
#include "messenger_app/mail_sync/poll_round.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/messaging/session_cache.h"

namespace messenger_app::messaging {

// The pass, then the letters that waited for a key (their outcome is not reported; nothing
// after a stop); the pass's result.
Result<size_t> cached_sync_with(const PollRound& round, SessionCache& cache, const ChatSync& chat);

// The sync job's run: cached_sync_with as an observed poll; nothing when the round was stopped,
// its result then not to be used.
std::optional<ObservedPoll> sync_chat(const PollRound& round, SessionCache& cache,
                                      const ChatSync& chat);

}  // namespace messenger_app::messaging
