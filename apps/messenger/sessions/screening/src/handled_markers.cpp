#include "messenger_app/screening/handled_markers.h"

#include "base/encoding.h"
#include "blake3/blake3.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

std::string handled_marker_key(std::string_view envelope_id) {
  const std::string hex = base::to_hex(blake3::hash(base::as_bytes(envelope_id)));
  return std::string(kHandledPrefix).append(std::string_view(hex).substr(0, 32));
}

void mark_handled(messenger_store::EncryptedDb& db, std::span<const std::string> envelope_ids) {
  for (const std::string& id : envelope_ids) {
    (void)messenger_store::put_bounded_marker(db, kHandledPrefix, handled_marker_key(id),
                                              kHandledMarkersKept);
  }
}

Result<bool> already_handled(messenger_store::EncryptedDb& db, std::string_view envelope_id) {
  if (TRY(messenger_store::chat_message_exists(db, envelope_id))) return true;
  auto marker = messenger_store::read_blob(db, handled_marker_key(envelope_id));
  return marker.has_value() && marker->has_value();
}

}  // namespace messenger_app::messaging
