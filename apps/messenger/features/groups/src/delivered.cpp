/*
 * Remembers which members and devices have been served with a payload, in one stored set per kind
 * and scope. `Delivered::load` builds the key and payload hash and reads the earlier set, and
 * `record` adds an entry and writes the set back. A stored set counts only while its hash matches
 * the current payload. `terminal_copy` works apart from that set: it wraps a payload to one
 * envelope key and addresses the result to a mailbox.
 */
#include "messenger_app/groups/delivered.h"

#include <array>

#include "array_record.h"
#include "base/encoding.h"
#include "blake3/blake3.h"
#include "core_crypto/random.h"
#include "json/writer.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/groups/receive_slots.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups::v2 {

namespace {

using messaging::MessagingError;
using messenger_store::EncryptedDb;

// The stored value, read from its array form [payload hash, entries].
struct StoredDelivery {
  static constexpr std::string_view kJsonName = "Delivered";
  std::string payload_hash;
  std::set<std::string> entries;

  template <class V>
  void fields(V& v) {
    v("payload_hash", payload_hash);
    v("entries", entries, forms::text_set);
  }
};

// The element order has to match `StoredDelivery::fields`, which reads the array back.
std::string stored_value(const Delivered& record) {
  wire_json::Writer w;
  w.begin_array();
  w.string(record.payload_hash);
  w.comma();
  forms::TextSet::write(w, record.entries);
  w.end_array();
  return w.take();
}

}  // namespace

// The prefix keeps member entries apart from the "d:" device entries in the same set: recipient
// "bob" gives "m:bob".
std::string member_entry(std::string_view recipient) {
  std::string entry = "m:";
  entry += recipient;
  return entry;
}

std::string device_entry(std::string_view recipient, std::string_view device) {
  return "d:" + pair_text(recipient, device);
}

messaging::Result<Delivered> Delivered::load(EncryptedDb& db, std::string_view scope,
                                             std::string_view kind, base::ByteView payload) {
  Delivered record;
  // Kind "k" and scope "g1" give "group_delivered:k:g1". The payload is not in the key, so a new
  // payload replaces the set of the one before.
  record.key = "group_delivered:";
  record.key += kind;
  record.key += ':';
  record.key += scope;
  record.payload_hash = base::to_hex(blake3::hash(payload));
  record.entries = TRY(stored(db, record.key, record.payload_hash));
  return record;
}

messaging::Result<std::set<std::string>> Delivered::stored(EncryptedDb& db, std::string_view key,
                                                           std::string_view payload_hash) {
  auto value = TRY(messenger_store::read_blob(db, key));
  if (!value || value->empty()) return std::set<std::string>();
  auto parsed = read_array_record<StoredDelivery>(*value);
  // A set that does not parse or belongs to another payload counts as empty, not as an error.
  if (!parsed || parsed->payload_hash != payload_hash) return std::set<std::string>();
  return std::move(parsed->entries);
}

messaging::Result<void> Delivered::record(EncryptedDb& db, std::string_view entry) {
  // An entry already in memory needs no write. With an empty key the entry is kept in memory only.
  if (!entries.insert(std::string(entry)).second || key.empty()) return base::ok();
  // Another run may have served other recipients of the same payload since this was loaded.
  entries.merge(TRY(stored(db, key, payload_hash)));
  TRY(messenger_store::put_blob(db, key, base::as_bytes(stored_value(*this))));
  return base::ok();
}

messaging::Result<messenger_relay_protocol::EnqueueRequest> terminal_copy(
    const messaging::CopyAddressing& addressing, std::string_view mailbox,
    const messenger_crypto::envelope_wrap::WrapPublicKey& envelope_key, base::ByteView payload,
    uint32_t ttl_secs) {
  auto sealed = messenger_crypto::envelope_wrap::wrap(envelope_key, payload);
  if (!sealed) return base::fail(MessagingError::Kind::Crypto);
  // Fresh random bytes on each call, so that two copies of one payload do not share a name.
  std::array<uint8_t, 16> name;
  core_crypto::random::generate_random_bytes(name);
  return addressing.request_for_sealed_at(mailbox, messaging::hex_token(name),
                                          std::move(sealed).value(), ttl_secs,
                                          std::chrono::system_clock::now());
}

}  // namespace messenger_app::groups::v2
