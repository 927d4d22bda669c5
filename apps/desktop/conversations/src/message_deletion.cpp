/*
 * Deletes messages, either one at the person's request or those whose time in a chat has run out.
 * The lifetime is kept per chat in the store, and purging compares against a time given by the
 * caller. The variants taking Backend& or an opened identity do the work, and the others lock the
 * state for them.
 */
#include "app_lib/conversations/message_deletion.h"

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "base/clock.h"
#include "blocking_pool.h"
#include "messenger_app/face/texts.h"

namespace app_lib {

base::Result<MessageDeletion, std::string> delete_message(messenger_app::face::Session& core,
                                                          messenger_app::face::OpenIdentity& open,
                                                          std::string_view message_id) {
  auto deleted = core.texts().delete_message(open, message_id);
  if (!deleted) return refuse(deleted.error());
  // The outcome decides which sentence the person reads, so a message that never went out is told
  // apart from one removed on this device alone.
  switch (*deleted) {
    case messenger_app::face::Deletion::NeverSent:
      return MessageDeletion(std::string(kDeletedNeverSent));
    case messenger_app::face::Deletion::ThisDeviceOnly:
      return MessageDeletion(std::string(kDeletedOnThisDevice));
    // A message that is not in the store is no failure: the switch is left and an empty
    // MessageDeletion is returned.
    case messenger_app::face::Deletion::NotStored:
      break;
  }
  return MessageDeletion();
}

int64_t get_thread_ttl(AppState& state, std::string_view chat_id) {
  auto backend = state.lock();
  // A locked profile reads as 0, as this function has no way to report a refusal.
  if (!backend->db) return 0;
  return backend->face().texts().thread_ttl(*backend->db, chat_id);
}

base::Result<void, std::string> set_thread_ttl_in(Backend& backend, std::string_view chat_id,
                                                  int64_t seconds) {
  if (!backend.db) return base::fail(std::string("locked"));
  if (auto set = backend.face().texts().set_thread_ttl(*backend.db, chat_id, seconds); !set)
    return refuse(set.error());
  return base::ok();
}

base::Result<void, std::string> set_thread_ttl(const AppHandle& app, std::string_view chat_id,
                                               int64_t seconds) {
  // The chat id is copied because the task runs on another thread, where the caller's view may no
  // longer be valid.
  return locked_on_blocking_pool(app, [chat = std::string(chat_id), seconds](Backend& backend) {
    return set_thread_ttl_in(backend, chat, seconds);
  });
}

// Takes the current time as an argument in milliseconds, so the result depends on the store and
// the arguments and not on the clock.
base::Result<uint64_t, std::string> purge_expired_at(Backend& backend, std::string_view chat_id,
                                                     uint64_t now_millis) {
  if (!backend.db) return base::fail(std::string("locked"));
  auto purged = backend.face().texts().purge_expired(*backend.db, chat_id, now_millis);
  if (!purged) return refuse(purged.error());
  return *purged;
}

base::Result<uint64_t, std::string> purge_expired(AppState& state, std::string_view chat_id) {
  auto backend = state.lock();
  // The clock is read after the lock is obtained, so time spent waiting for the lock counts toward
  // expiry.
  return purge_expired_at(*backend, chat_id, base::unix_millis());
}

}  // namespace app_lib
