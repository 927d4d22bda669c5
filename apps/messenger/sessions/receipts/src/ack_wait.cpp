/*
 * Edits a contact's waiting ids as one text value and then brings the retry map into line with it.
 * Push and remove both read the list, change it in memory, write it back and prune the retry
 * entries; push finally tracks its id. The list is written first, so a later failure can leave
 * retry entries behind the list but does not undo it.
 */
#include "messenger_app/receipts/ack_wait.h"

#include <algorithm>

#include "base/utf8.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace {

std::vector<std::string> split_lines(const std::optional<base::Bytes>& stored) {
  std::vector<std::string> ids;
  if (!stored) return ids;
  std::string_view text(reinterpret_cast<const char*>(stored->data()), stored->size());
  if (!base::valid_utf8(text)) return ids;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A CR at the very end of the text, with no LF after it, stays part of the id: "a\r\nb\r"
    // gives "a" and "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) ids.emplace_back(line);
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing away.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return ids;
}

// The stored list; Store when it cannot be read, so a failed read is never taken for "none".
Result<std::vector<std::string>> read_list(messenger_store::EncryptedDb& db,
                                           std::string_view contact_id) {
  auto stored = TRY(messenger_store::read_blob(db, ack_wait_key(contact_id)));
  return split_lines(stored);
}

Result<void> write_list(messenger_store::EncryptedDb& db, std::string_view contact_id,
                        const std::vector<std::string>& ids) {
  std::string text;
  for (const auto& id : ids) {
    if (!text.empty()) text += '\n';
    text += id;
  }
  TRY(messenger_store::put_blob(db, ack_wait_key(contact_id), base::as_bytes(text)));
  return base::ok();
}

}  // namespace

std::string ack_wait_key(std::string_view contact_id) {
  return messenger_store::contact_key(messenger_store::kAckWaitPrefix, contact_id);
}

std::vector<std::string> ack_wait_list(messenger_store::EncryptedDb& db,
                                       std::string_view contact_id) {
  return split_lines(messenger_store::get_blob(db, ack_wait_key(contact_id)));
}

Result<void> ack_wait_push_at(messenger_store::EncryptedDb& db, std::string_view contact_id,
                              std::string_view message_id, uint64_t now,
                              std::string_view device) {
  if (message_id.empty() || message_id.find_first_of("\r\n") != std::string_view::npos)
    return base::ok();
  auto ids = TRY(read_list(db, contact_id));
  if (std::find(ids.begin(), ids.end(), message_id) == ids.end()) ids.emplace_back(message_id);
  // Drops from the front, where the oldest ids are: 65 ids lose one, and a longer stored list is
  // cut to 64 at once.
  if (ids.size() > kAckWaitLimit) ids.erase(ids.begin(), ids.end() - kAckWaitLimit);
  TRY(write_list(db, contact_id, ids));
  TRY(receipt_retry::ack_retry_retain(db, contact_id, ids));
  return receipt_retry::ack_retry_track(db, contact_id, message_id, now, device);
}

Result<void> ack_wait_push(messenger_store::EncryptedDb& db, std::string_view contact_id,
                           std::string_view message_id) {
  return ack_wait_push_at(db, contact_id, message_id, unix_now_secs());
}

void ack_wait_remove(messenger_store::EncryptedDb& db, std::string_view contact_id,
                     std::string_view message_id) {
  auto ids = read_list(db, contact_id);
  if (!ids.has_value()) return;
  std::erase(*ids, message_id);
  // Pruning after a failed write would take the attempt count and prepared receipt from an id that
  // is still listed.
  if (!write_list(db, contact_id, *ids).has_value()) return;
  (void)receipt_retry::ack_retry_retain(db, contact_id, *ids);
}

}  // namespace messenger_app::messaging
