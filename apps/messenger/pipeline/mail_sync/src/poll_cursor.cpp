/*
 * Remembers for each mailbox and relay the envelope id after which the next poll continues. The
 * cursors live in a fixed number of key-value slots chosen by hash, and each value starts with the
 * full tag of its pair, so that a load can tell its own cursor from another pair's. After a batch,
 * advance_poll_cursor picks the new position and saves it only if it changed.
 */
#include "messenger_app/mail_sync/poll_cursor.h"

#include <algorithm>

#include "base/canonical.h"
#include "base/utf8.h"
#include "blake3/blake3.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

PollCursorTag poll_cursor_tag(std::string_view mailbox, std::string_view relay) {
  base::CanonicalWriter input;
  input.text_u64(mailbox).text_u64(relay);
  return blake3::hash(input.view());
}

std::string poll_cursor_key(std::string_view mailbox, std::string_view relay) {
  const PollCursorTag tag = poll_cursor_tag(mailbox, relay);
  // The mask keeps the low bits and needs a power of two as slot count. Pairs may share a slot;
  // the later save then replaces the earlier cursor.
  const uint64_t slot = base::load_be64(tag.data()) & (kPollCursorSlots - 1);
  return std::string(kPollCursorPrefix) + std::to_string(slot);
}

std::optional<std::string> load_poll_cursor(messenger_store::EncryptedDb& db,
                                            std::string_view mailbox, std::string_view relay) {
  std::optional<base::Bytes> value = messenger_store::get_blob(db, poll_cursor_key(mailbox, relay));
  const PollCursorTag tag = poll_cursor_tag(mailbox, relay);
  // A missing, foreign or damaged value means no cursor, so polling starts from the beginning.
  if (!value || value->size() <= tag.size()) return std::nullopt;
  if (!std::equal(tag.begin(), tag.end(), value->begin())) return std::nullopt;
  std::string cursor(value->begin() + tag.size(), value->end());
  if (!base::valid_utf8(cursor)) return std::nullopt;
  return cursor;
}

void save_poll_cursor(messenger_store::EncryptedDb& db, std::string_view mailbox,
                      std::string_view relay, std::string_view cursor) {
  const PollCursorTag tag = poll_cursor_tag(mailbox, relay);
  base::Bytes value(tag.begin(), tag.end());
  value.insert(value.end(), cursor.begin(), cursor.end());
  (void)messenger_store::put_blob(db, poll_cursor_key(mailbox, relay), value);
}

std::optional<std::string> cursor_after_batch(std::span<const std::string> fetched,
                                              std::span<const std::string> acknowledged,
                                              const std::optional<std::string>& held) {
  // Cuts the batch before the held envelope, so that the cursor never passes it. With a, b, c, d
  // fetched and b, d acknowledged, the cursor is c; with c held, it is a.
  if (held) fetched = fetched.first(size_t(std::ranges::find(fetched, *held) - fetched.begin()));
  for (auto id = fetched.rbegin(); id != fetched.rend(); ++id) {
    if (std::find(acknowledged.begin(), acknowledged.end(), *id) == acknowledged.end()) return *id;
  }
  return std::nullopt;
}

bool advance_poll_cursor(messenger_store::EncryptedDb& db, std::string_view mailbox,
                         std::string_view relay, std::optional<std::string>& cursor,
                         std::span<const std::string> fetched,
                         std::span<const std::string> acknowledged,
                         const std::optional<std::string>& held) {
  std::optional<std::string> next = cursor_after_batch(fetched, acknowledged, held);
  if (!next || next == cursor) return false;
  save_poll_cursor(db, mailbox, relay, *next);
  cursor = std::move(next);
  return true;
}

}  // namespace messenger_app::messaging
