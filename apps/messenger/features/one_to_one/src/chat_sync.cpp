/*
 * Runs one sync round for a chat as an observed mailbox poll, and after the sync sends what was
 * waiting for a contact's key, using the same session cache.
 */
#include "messenger_app/one_to_one/chat_sync.h"

#include "messenger_app/one_to_one/send_job.h"

namespace messenger_app::messaging {

Result<size_t> cached_sync_with(const PollRound& round, SessionCache& cache, const ChatSync& chat) {
  Result<size_t> synced = cached_sync_once(round, cache, chat);
  if (!round.stop.stop_requested())
    (void)leave_waiting_for_key(round.db, round.history_key, round.transport, cache, round.stop);
  return synced;
}

std::optional<ObservedPoll> sync_chat(const PollRound& round, SessionCache& cache,
                                      const ChatSync& chat) {
  ObservedPoll observed = observe_mailbox_poll(
      round, [&](const PollRound& watched) { return cached_sync_with(watched, cache, chat); });
  // A stop may have cut the poll short, so what it observed is dropped.
  if (round.stop.stop_requested()) return std::nullopt;
  return observed;
}

}  // namespace messenger_app::messaging
