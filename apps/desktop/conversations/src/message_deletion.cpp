#include "app_lib/conversations/message_deletion.h"

#include <algorithm>
#include <limits>

#include "app_lib/app_state.h"
#include "base/clock.h"
#include "blocking_pool.h"
#include "chat_blobs.h"
#include "messenger_app/face/profile_store.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

namespace store = messenger_store;

std::string ttl_key(std::string_view chat_id) { return chat_key("ttl:", chat_id); }

std::string store_text(const store::StoreError& error) { return store::display(error); }

base::Result<void, std::string> refuse_locked() { return base::fail(std::string("locked")); }

}  // namespace

base::Result<MessageDeletion, std::string> delete_message(AppState& state,
                                                          std::string_view message_id) {
  auto backend = state.lock();
  if (!backend->worker) return base::fail(std::string("locked"));
  auto deleted = backend->face().texts().delete_msg(*backend->worker, message_id);
  if (!deleted) return base::fail(std::string(deleted.error()));
  switch (*deleted) {
    case messenger_app::face::Deletion::NeverSent:
      return MessageDeletion(std::string(kDeletedNeverSent));
    case messenger_app::face::Deletion::ThisDeviceOnly:
      return MessageDeletion(std::string(kDeletedOnThisDevice));
    case messenger_app::face::Deletion::NotStored:
      break;
  }
  return MessageDeletion();
}

int64_t get_thread_ttl(AppState& state, std::string_view chat_id) {
  auto backend = state.lock();
  if (!backend->db) return 0;
  return blob_number(*backend->db, ttl_key(chat_id));
}

base::Result<void, std::string> set_thread_ttl_in(Backend& backend, std::string_view chat_id,
                                                  int64_t seconds) {
  if (!backend.db) return refuse_locked();
  messenger_app::face::Profile& db = *backend.db;
  auto tx = store_of(db).immediate_tx();
  if (!tx) return base::fail(store_text(tx.error()));
  auto exists = store::chat_or_contact_exists(store_of(db), chat_id);
  if (!exists) return base::fail(store_text(exists.error()));
  if (!*exists) return base::ok();
  if (auto put =
          store::put_blob(store_of(db), ttl_key(chat_id), base::as_bytes(std::to_string(seconds)));
      !put)
    return base::fail(store_text(put.error()));
  if (auto committed = tx->commit(); !committed) return base::fail(store_text(committed.error()));
  return base::ok();
}

base::Result<void, std::string> set_thread_ttl(const AppHandle& app, std::string_view chat_id,
                                               int64_t seconds) {
  return locked_on_blocking_pool(app, [chat = std::string(chat_id), seconds](Backend& backend) {
    return set_thread_ttl_in(backend, chat, seconds);
  });
}

base::Result<uint64_t, std::string> purge_expired_at(Backend& backend, std::string_view chat_id,
                                                     uint64_t now_millis) {
  if (!backend.db) return base::fail(std::string("locked"));
  messenger_app::face::Profile& db = *backend.db;
  const int64_t ttl = blob_number(db, ttl_key(chat_id));
  if (ttl <= 0) return uint64_t{0};
  // The cutoff never wraps: a time-to-live too long to count in milliseconds has nothing
  // older than itself, and a clock beyond the signed range reads as its largest value.
  int64_t ttl_millis = 0;
  if (__builtin_mul_overflow(ttl, int64_t{1000}, &ttl_millis)) return uint64_t{0};
  constexpr uint64_t kLatest = std::numeric_limits<int64_t>::max();
  const int64_t now = int64_t(std::min(now_millis, kLatest));
  auto purged =
      store::purge_disappearing(store_of(db), chat_id, /*on_read=*/false, now - ttl_millis);
  if (!purged) return base::fail(store_text(purged.error()));
  return *purged;
}

base::Result<uint64_t, std::string> purge_expired(AppState& state, std::string_view chat_id) {
  auto backend = state.lock();
  return purge_expired_at(*backend, chat_id, base::unix_millis());
}

}  // namespace app_lib
