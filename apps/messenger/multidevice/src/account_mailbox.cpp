/*
 * Derives the account's mailbox name from the profile's blinding key by two BLAKE3 hashes, so the
 * name stays the same as long as that key does.
 */
#include "messenger_app/multidevice/account_mailbox.h"

#include "base/encoding.h"
#include "messenger_app/messaging/blinding_key.h"

namespace messenger_app::multidevice {

blake3::Digest kdf(std::string_view label, std::span<const uint8_t, 32> key) {
  return blake3::Hasher().update(base::as_bytes(label)).update(key).finalize();
}

messenger_store::Result<std::string> account_mailbox(messenger_store::EncryptedDb& db) {
  messaging::BlindingKey blinding = TRY(messaging::load_or_create_blinding_key(db));
  blake3::Digest k = kdf("tavrin-msg:account-mailbox:v1", blinding.view());
  blake3::Digest h = blake3::hash(k);
  base::wipe(k.data(), k.size());
  // Eight hash bytes give 16 hex digits, 19 characters with the prefix.
  return "mb-" + base::to_hex(base::ByteView(h.data(), 8));
}

}  // namespace messenger_app::multidevice
