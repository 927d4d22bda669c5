/*
 * Keeps outgoing MLS items in the database until they are sent, one record per item under a
 * numbered key. push_out appends a batch, drain_out_for sends and deletes item by item, and
 * queued_out only reads. Items that could not be sent stay stored for a later drain.
 */
#include "messenger_app/mls/outbox.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "json/codec.h"
#include "messenger_store/group_keys.h"
#include "messenger_store/kv.h"
#include "state_tx.h"

namespace messenger_app::mls {

namespace {

constexpr size_t kSequenceDigits = 16;

// The fixed width makes text order equal to number order: 10 ends in "0a" and 16 in "10", both
// padded with zeros to 16 digits.
std::string item_key(uint64_t sequence) {
  char digits[kSequenceDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(sequence));
  return std::string(messenger_store::kMlsOutboxPrefix) + digits;
}

// The sequence number of a key written by item_key; nothing for any other key.
std::optional<uint64_t> sequence_of(std::string_view key) {
  // The key must begin with the outbox prefix, as those from keys_with_prefix do; substr throws on
  // a key shorter than the prefix.
  std::string_view digits = key.substr(messenger_store::kMlsOutboxPrefix.size());
  if (digits.size() != kSequenceDigits) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    value = (value << 4) | uint64_t(d);
  }
  return value;
}

struct Queued {
  std::string key;
  OutgoingItem item;
};

// Records that vanished or cannot be decoded are skipped, not deleted, so they still count towards
// the capacity in push_out.
Result<std::vector<Queued>> read_queue(messenger_store::EncryptedDb& db) {
  auto keys = TRY(
      detail::store_text(messenger_store::keys_with_prefix(db, messenger_store::kMlsOutboxPrefix)));
  auto values = TRY(detail::store_text(messenger_store::get_blobs(db, keys)));
  std::vector<Queued> out;
  for (auto& key : keys) {
    auto value = values.find(key);
    if (value == values.end()) continue;
    auto item = wire_json::from_json<OutgoingItem>(value->second);
    if (!item) continue;
    out.push_back({key, std::move(item).value()});
  }
  return out;
}

}  // namespace

Result<void> push_out(messenger_store::EncryptedDb& db, std::span<const OutgoingItem> items) {
  if (items.empty()) return base::ok();
  auto tx = TRY(detail::StateTx::begin(db));
  auto keys = TRY(
      detail::store_text(messenger_store::keys_with_prefix(db, messenger_store::kMlsOutboxPrefix)));
  // The batch is queued whole or refused whole; one that fills the outbox exactly is accepted.
  if (keys.size() + items.size() > kOutboxCapacity) return base::fail("MLS outbox full");
  uint64_t next = 0;
  for (const auto& key : keys) {
    // Numbering continues after the highest key still stored: with 3 and 7 left, the next item
    // gets 8. An empty outbox starts again at 0.
    if (auto sequence = sequence_of(key)) next = std::max(next, *sequence + 1);
  }
  for (const OutgoingItem& item : items) {
    TRY(detail::store_text(
        messenger_store::put_blob(db, item_key(next++), base::as_bytes(wire_json::to_json(item)))));
  }
  return tx.commit();
}

Result<std::vector<OutgoingItem>> queued_out(messenger_store::EncryptedDb& db) {
  std::vector<OutgoingItem> items;
  for (auto& queued : TRY(read_queue(db))) items.push_back(std::move(queued.item));
  return items;
}

// After a failed send, later items for the same contact and mailbox are held back so that they
// cannot overtake it, while other peers go on. With A1, B1, A2 queued and A1 failing, B1 is sent
// and A2 is not tried: sent 1, kept 2.
Result<DrainOutcome> drain_out_for(messenger_store::EncryptedDb& db, const SendItem& send,
                                   std::stop_token stop) {
  std::vector<Queued> queue = TRY(read_queue(db));
  DrainOutcome outcome;
  std::vector<std::pair<std::string, std::string>> held_back;
  for (size_t i = 0; i < queue.size(); ++i) {
    if (stop.stop_requested()) {
      // The current item and all after it count as kept: a stop at index 2 of 5 adds 3.
      outcome.kept += queue.size() - i;
      break;
    }
    const OutgoingItem& item = queue[i].item;
    std::pair<std::string, std::string> peer{item.contact_id, item.mailbox};
    if (std::find(held_back.begin(), held_back.end(), peer) != held_back.end() ||
        !send(item, stop)) {
      ++outcome.kept;
      held_back.push_back(std::move(peer));
      continue;
    }
    // An item is deleted only after its send succeeded. If the deletion fails, the drain ends with
    // an error and the item stays queued, so it can be sent twice.
    TRY(detail::store_text(messenger_store::delete_blob(db, queue[i].key)));
    ++outcome.sent;
  }
  return outcome;
}

Result<void> drop_out(messenger_store::EncryptedDb& db) {
  TRY(detail::store_text(
      messenger_store::delete_blobs_with_prefix(db, messenger_store::kMlsOutboxPrefix)));
  return base::ok();
}

}  // namespace messenger_app::mls
