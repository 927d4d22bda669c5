/*
 * Names one envelope's marker entry by prefix, sender, id and content hash; a missing sender gives
 * the same key as an empty one.
 */
#include "messenger_app/screening/skip_marker.h"

#include "base/encoding.h"
#include "blake3/blake3.h"
#include "messenger_store/contact_keys.h"

namespace messenger_app::messaging {

std::string untrusted_skip_key(const messenger_relay_protocol::Envelope& envelope,
                               std::optional<std::string_view> sender) {
  std::string key(messenger_store::kSkipMarkerPrefix);
  key.append(sender.value_or("")).append(":").append(envelope.header.envelope_id).append(":");
  // A second blob under the same id gets its own key.
  return key.append(base::to_hex(blake3::hash(envelope.payload.sealed_blob)));
}

}  // namespace messenger_app::messaging
