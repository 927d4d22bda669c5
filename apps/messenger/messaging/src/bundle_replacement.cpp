/*
 * Records that a bundle replacement is pending by storing the single byte 1; marking again writes
 * the same value.
 */
#include "messenger_app/messaging/bundle_replacement.h"

#include "messenger_store/kv.h"

namespace messenger_app::messaging {

Result<void> mark_bundle_replacement_pending(messenger_store::EncryptedDb& db) {
  const uint8_t mark[] = {1};
  TRY(messenger_store::put_blob(db, kBundleReplacementPendingKey, mark));
  return base::ok();
}

}  // namespace messenger_app::messaging
