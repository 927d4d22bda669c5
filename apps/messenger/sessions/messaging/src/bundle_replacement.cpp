/*
 * Keeps a stored mark that a bundle replacement is pending and works out the identity generation
 * that the replacement should carry.
 */
#include "messenger_app/messaging/bundle_replacement.h"

#include <algorithm>
#include <limits>

#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

Result<void> mark_bundle_replacement_pending(messenger_store::EncryptedDb& db) {
  const uint8_t mark[] = {1};
  TRY(messenger_store::put_blob(db, kBundleReplacementPendingKey, mark));
  return base::ok();
}

// No mark, or an empty one, gives nothing. Without a recorded height the generation goes up by
// one, 4 becoming 5, and stays put at the 32-bit maximum. With a height of 900 the result is 900,
// though never below the current generation.
std::optional<uint32_t> bundle_replacement_generation(messenger_store::EncryptedDb& db) {
  std::optional<base::Bytes> mark = messenger_store::get_blob(db, kBundleReplacementPendingKey);
  if (!mark || mark->empty()) return std::nullopt;
  const uint32_t current = identity_generation(db);
  uint64_t height = registration::bundle_replacement_height(db);
  if (height == 0) return current == std::numeric_limits<uint32_t>::max() ? current : current + 1;
  uint32_t capped = uint32_t(std::min<uint64_t>(height, std::numeric_limits<uint32_t>::max()));
  return std::max(capped, current);
}

bool bundle_replacement_settles(messenger_store::EncryptedDb& db) {
  return registration::bundle_replacement_height(db) != 0;
}

}  // namespace messenger_app::messaging
