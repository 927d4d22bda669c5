#include "messenger_app/screening/bound_blob.h"

#include <algorithm>

#include "blake3/blake3.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

std::string bound_blob_key(std::string_view envelope_id) {
  return std::string(kBoundBlobPrefix).append(envelope_id);
}

Result<void> record_bound_blob(messenger_store::EncryptedDb& db,
                               const messenger_relay_protocol::Envelope& envelope) {
  const blake3::Digest digest = blake3::hash(envelope.payload.sealed_blob);
  TRY(messenger_store::put_bounded_value(db, kBoundBlobPrefix,
                                         bound_blob_key(envelope.header.envelope_id), digest,
                                         kBoundBlobsKept));
  return base::ok();
}

bool bound_blob_matches(messenger_store::EncryptedDb& db,
                        const messenger_relay_protocol::Envelope& envelope) {
  auto stored = messenger_store::read_blob(db, bound_blob_key(envelope.header.envelope_id));
  if (!stored || !*stored || (*stored)->size() != blake3::kOutLen) return false;
  return std::ranges::equal(**stored, blake3::hash(envelope.payload.sealed_blob));
}

}  // namespace messenger_app::messaging
