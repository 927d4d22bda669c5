/*
 * Keeps channel records and post counters in the profile's store and turns posts into bytes and
 * back. Pure lookups answer a failure with nothing or a shorter list, while the post counter
 * reports it, since its numbers must not repeat. The canonical bytes are built apart from the
 * payload, for signing a post and for checking its signature.
 */
#include "messenger_app/channels/channel_record.h"

#include <algorithm>
#include <limits>

#include "base/canonical.h"
#include "messenger_store/chat_ids.h"
#include "messenger_store/kv.h"

namespace messenger_app::channels {

std::string meta_key(std::string_view channel_id) { return "chan:meta:" + std::string(channel_id); }

std::string seq_key(std::string_view channel_id) { return "chan:seq:" + std::string(channel_id); }

std::string channel_chat(std::string_view channel_id) {
  return messenger_store::chat_id_of(messenger_store::ChatKind::Channel, channel_id);
}

std::optional<ChannelRecord> load_channel(messenger_store::EncryptedDb& db,
                                          std::string_view channel_id) {
  auto stored = messenger_store::get_blob(db, meta_key(channel_id));
  if (!stored) return std::nullopt;
  auto record = wire_json::from_json<ChannelRecord>(base::ByteView(*stored));
  if (!record) return std::nullopt;
  return std::move(record).value();
}

std::vector<ChannelRecord> list_channels(messenger_store::EncryptedDb& db) {
  std::vector<ChannelRecord> records;
  auto index = messenger_store::get_blob(db, kIndexKey);
  if (!index) return records;
  auto ids = wire_json::from_json<std::vector<std::string>>(base::ByteView(*index));
  if (!ids) return records;
  for (const std::string& id : *ids) {
    if (auto record = load_channel(db, id)) records.push_back(std::move(*record));
  }
  // The sort must be stable to keep index order on ties: ids a, b, c created at 5, 9, 5 come out
  // as b, a, c.
  std::stable_sort(
      records.begin(), records.end(),
      [](const ChannelRecord& a, const ChannelRecord& b) { return a.created_at > b.created_at; });
  return records;
}

messaging::Result<uint64_t> next_seq(messenger_store::EncryptedDb& db,
                                     std::string_view channel_id) {
  // Read and write in one transaction, and every failure reported: a repeated number would give
  // a repeated envelope name, which overwrites the earlier post's row and which readers take
  // for a post they already hold.
  const std::string key = seq_key(channel_id);
  auto tx = TRY(db.immediate_tx());
  // A failed read must end the call here; taken for an absent counter, it would restart the
  // numbering at 1.
  auto stored = TRY(messenger_store::read_blob(db, key));
  uint64_t seq = 1;
  if (stored && stored->size() == 8) {
    const uint64_t last = base::load_be64(stored->data());
    // One more would wrap to 0 and start the numbers over, so the counter stops for good at its
    // maximum.
    if (last == std::numeric_limits<uint64_t>::max()) {
      return base::fail(messaging::MessagingError::Kind::Store);
    }
    seq = last + 1;
  }
  uint8_t out[8];
  base::store_be64(out, seq);
  TRY(messenger_store::put_blob(db, key, base::ByteView(out, 8)));
  // The number leaves this function only once the commit has succeeded; an earlier return hands
  // out none.
  TRY(tx.commit());
  return seq;
}

base::Bytes post_payload(const ChannelPost& post) {
  // The tag begins and ends with a zero byte, so it is copied by its stated length and not as a C
  // string.
  base::Bytes out(kPostTag.begin(), kPostTag.end());
  base::append(out, base::as_bytes(wire_json::to_json(post)));
  return out;
}

std::optional<ChannelPost> parse_post(base::ByteView payload) {
  if (payload.size() < kPostTag.size() || !base::as_text(payload).starts_with(kPostTag)) {
    return std::nullopt;
  }
  auto post = wire_json::from_json<ChannelPost>(payload.subspan(kPostTag.size()));
  if (!post) return std::nullopt;
  return std::move(post).value();
}

base::Bytes post_canonical(std::string_view channel_id, uint64_t seq, uint64_t ts,
                           base::ByteView ct) {
  base::Bytes out(base::as_bytes(channel_id).begin(), base::as_bytes(channel_id).end());
  for (uint64_t value : {seq, ts}) {
    // Low byte first, unlike the stored counter: 258 becomes 02 01 and six zero bytes. Signer and
    // reader share this function, so a change here invalidates existing signatures.
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(value >> (8 * i)));
  }
  base::append(out, ct);
  return out;
}

}  // namespace messenger_app::channels
