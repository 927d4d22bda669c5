/*
 * Derives a mailbox name from a 32-byte identity key by hex-encoding its routing key, so the same
 * identity gets the same name at any height.
 */
#include "messenger_registration/mailbox_id.h"

#include "base/encoding.h"
#include "core_crypto/root_kdf.h"

namespace messenger_registration::mailbox_id {

std::string derive_mailbox_id(std::span<const uint8_t, 32> identity_pubkey) {
  return base::to_hex(core_crypto::root_kdf::derive_mailbox_routing_key(identity_pubkey).view());
}

}  // namespace messenger_registration::mailbox_id
