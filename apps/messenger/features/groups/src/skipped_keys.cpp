/*
 * Stores the keys of group messages that were jumped over, so that a late message can still be
 * opened. Each slot has one blob of fixed-size records, a 4-byte index followed by the key, with
 * new ones added at the end. keep_skipped_keys fills in the gap before an opened message.
 * skipped_key looks an index up without removing it, so dropping a used key takes a call to
 * forget_skipped_key.
 */
#include "messenger_app/groups/skipped_keys.h"

#include <string>
#include <vector>

#include "messenger_store/kv.h"

namespace messenger_app::groups {
namespace {

namespace gsk = core_crypto::group_sender_key;
constexpr size_t kRecordSize = 4 + gsk::kKeySize;

std::string key_of(std::string_view group_id, std::string_view slot) {
  return "group_skipped:" + std::string(group_id) + ":" + std::string(slot);
}

// Big-endian, as keep_skipped_keys writes it: bytes 0, 0, 1, 2 read as 258. Casting before the
// shift keeps a high first byte out of an int's sign bit.
uint32_t index_at(const base::Bytes& records, size_t at) {
  return uint32_t(records[at]) << 24 | uint32_t(records[at + 1]) << 16 |
         uint32_t(records[at + 2]) << 8 | uint32_t(records[at + 3]);
}

// The slot's records; a value of another length than whole records counts as none.
messaging::Result<base::Bytes> records_of(messenger_store::EncryptedDb& db,
                                          const std::string& key) {
  auto stored = TRY(messenger_store::read_blob(db, key));
  if (!stored || stored->size() % kRecordSize != 0) return base::Bytes{};
  return std::move(*stored);
}

// An empty list deletes the row instead of storing an empty value. The buffer is wiped whether or
// not the store call succeeded, so the caller cannot use records afterwards.
messaging::Result<void> write(messenger_store::EncryptedDb& db, const std::string& key,
                              base::Bytes& records) {
  auto done = records.empty() ? messenger_store::delete_blob(db, key)
                              : messenger_store::put_blob(db, key, records);
  base::wipe(records.data(), records.size());
  if (!done) return base::fail(messaging::MessagingError::Kind::Store);
  return base::ok();
}

}  // namespace

// Takes the chain as it stood before the message at index opened. With before at 5 and opened at
// 8, the keys for 5, 6 and 7 are kept, and the one for 8 is not. An index at or below
// before.iteration leaves no gap to fill.
messaging::Result<void> keep_skipped_keys(messenger_store::EncryptedDb& db,
                                          std::string_view group_id, std::string_view slot,
                                          const gsk::SenderChain& before, uint32_t opened) {
  if (opened <= before.iteration) return base::ok();
  const std::string key = key_of(group_id, slot);
  base::Bytes records = TRY(records_of(db, key));
  gsk::SenderChain chain = before.clone();
  // A wide gap is cut to its newest kMaxSkippedKeys indices. The subtraction cannot wrap, because
  // opened is greater than before.iteration here.
  const uint32_t first =
      opened - before.iteration > kMaxSkippedKeys ? opened - uint32_t(kMaxSkippedKeys) : before.iteration;
  for (uint32_t index = first; index < opened; ++index) {
    auto message_key = chain.message_key_at(index);
    if (!message_key) break;
    for (int shift = 24; shift >= 0; shift -= 8) records.push_back(uint8_t(index >> shift));
    records.insert(records.end(), message_key->span().begin(), message_key->span().end());
  }
  const size_t most = kMaxSkippedKeys * kRecordSize;
  if (records.size() > most) {
    base::wipe(records.data(), records.size() - most);
    // New records go on the end, so trimming from the front drops those added earliest.
    records.erase(records.begin(), records.end() - std::ptrdiff_t(most));
  }
  return write(db, key, records);
}

messaging::Result<std::optional<gsk::MessageKey>> skipped_key(messenger_store::EncryptedDb& db,
                                                              std::string_view group_id,
                                                              std::string_view slot,
                                                              uint32_t index) {
  base::Bytes records = TRY(records_of(db, key_of(group_id, slot)));
  std::optional<gsk::MessageKey> found;
  for (size_t at = 0; at < records.size() && !found; at += kRecordSize)
    if (index_at(records, at) == index)
      found.emplace(std::span<const uint8_t, gsk::kKeySize>(records.data() + at + 4, gsk::kKeySize));
  base::wipe(records.data(), records.size());
  return found;
}

messaging::Result<void> forget_skipped_key(messenger_store::EncryptedDb& db,
                                           std::string_view group_id, std::string_view slot,
                                           uint32_t index) {
  const std::string key = key_of(group_id, slot);
  base::Bytes records = TRY(records_of(db, key));
  // When no other record remains, kept stays empty and write deletes the row.
  base::Bytes kept;
  for (size_t at = 0; at < records.size(); at += kRecordSize)
    if (index_at(records, at) != index)
      kept.insert(kept.end(), records.begin() + std::ptrdiff_t(at),
                  records.begin() + std::ptrdiff_t(at + kRecordSize));
  base::wipe(records.data(), records.size());
  return write(db, key, kept);
}

}  // namespace messenger_app::groups
