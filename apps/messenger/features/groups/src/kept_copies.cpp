/*
 * Holds copies of enqueue requests in the key-value store, one JSON value each, until they are
 * forgotten or run out. `keep_copies` adds them up to a limit, `kept_copies` lists the live ones
 * and deletes the rest, and `held_copies` lists without deleting. The loops stop at the first
 * store failure and do not undo the writes or deletions already made.
 */
#include "messenger_app/groups/kept_copies.h"

#include <algorithm>

#include "json/codec.h"
#include "messenger_store/group_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups {
namespace {

namespace store = messenger_store;
using messaging::MessagingError;

// The closing colon ends the group id; without it the prefix for "g1" would also match the keys of
// "g12".
std::string group_prefix(std::string_view group_id) {
  return std::string(messenger_store::kKeptGroupCopyPrefix) + std::string(group_id) + ":";
}

// Keeping the same envelope id again in a group overwrites its value instead of adding a second
// one.
std::string key_of(std::string_view group_id, const KeptCopy& copy) {
  return group_prefix(group_id) + copy.request.envelope.header.envelope_id;
}

}  // namespace

// Returns how many copies were stored, counted from the front. A number below `copies.size()`
// means the tail was not kept.
messaging::Result<size_t> keep_copies(store::EncryptedDb& db, std::string_view group_id,
                                      std::span<const KeptCopy> copies) {
  if (copies.empty()) return size_t{0};
  auto held = store::keys_with_prefix(db, messenger_store::kKeptGroupCopyPrefix);
  if (!held) return base::fail(MessagingError::Kind::Store);
  // The limit covers all groups together. With a limit of 10, 8 held and 5 offered, the first 2
  // are stored. The comparison keeps the subtraction from wrapping when more than the limit is
  // held.
  const size_t room =
      held->size() < size_t(kKeptCopiesAtMost) ? size_t(kKeptCopiesAtMost) - held->size() : 0;
  const size_t kept = std::min(room, copies.size());
  for (const KeptCopy& copy : copies.first(kept)) {
    if (!store::put_blob(db, key_of(group_id, copy), base::as_bytes(wire_json::to_json(copy))))
      return base::fail(MessagingError::Kind::Store);
  }
  return kept;
}

messaging::Result<std::vector<KeptCopy>> kept_copies(store::EncryptedDb& db,
                                                     std::string_view group_id, uint64_t now,
                                                     std::set<std::string>* expired) {
  auto stored = store::blobs_with_prefix(db, group_prefix(group_id));
  if (!stored) return base::fail(MessagingError::Kind::Store);
  std::vector<KeptCopy> copies;
  for (const auto& [key, value] : *stored) {
    auto copy = wire_json::from_json<KeptCopy>(value);
    // `now` has to be in the same unit as `kept_at` and the ttl. A copy kept at 1000 with a ttl of
    // 60 is live at 1059 and deleted at 1060.
    if (copy && copy->kept_at + copy->request.envelope.header.ttl_secs > now) {
      copies.push_back(std::move(*copy));
      continue;
    }
    // A value that does not parse is deleted too, but has no message id to report.
    if (copy && expired) expired->insert(copy->message_id);
    if (!store::delete_blob(db, key)) return base::fail(MessagingError::Kind::Store);
  }
  return copies;
}

// Does not look at the age of a copy, and values that do not parse are skipped but stay stored.
messaging::Result<std::vector<KeptCopy>> held_copies(store::EncryptedDb& db,
                                                     std::string_view group_id) {
  auto stored = store::blobs_with_prefix(db, group_prefix(group_id));
  if (!stored) return base::fail(MessagingError::Kind::Store);
  std::vector<KeptCopy> copies;
  for (const auto& [key, value] : *stored) {
    if (auto copy = wire_json::from_json<KeptCopy>(value)) copies.push_back(std::move(*copy));
  }
  return copies;
}

messaging::Result<void> forget_copy(store::EncryptedDb& db, std::string_view group_id,
                                    const KeptCopy& copy) {
  if (!store::delete_blob(db, key_of(group_id, copy)))
    return base::fail(MessagingError::Kind::Store);
  return base::ok();
}

// The key holds the envelope id, not the message id, so each value of the group has to be decoded
// to find the copies of one message.
messaging::Result<size_t> forget_copies_of(store::EncryptedDb& db, std::string_view group_id,
                                           std::string_view message_id) {
  auto stored = store::blobs_with_prefix(db, group_prefix(group_id));
  if (!stored) return base::fail(MessagingError::Kind::Store);
  size_t forgotten = 0;
  for (const auto& [key, value] : *stored) {
    auto copy = wire_json::from_json<KeptCopy>(value);
    if (!copy || copy->message_id != message_id) continue;
    if (!store::delete_blob(db, key)) return base::fail(MessagingError::Kind::Store);
    ++forgotten;
  }
  return forgotten;
}

}  // namespace messenger_app::groups
