/*
 * Stores and reads a contact's envelope wrap public key as a raw blob in the encrypted database.
 * Reader and writer build the entry name through the same helper, so they meet at the same contact
 * and device; the writer fills the primary device's entry only.
 */
#include "messenger_app/messaging/peer_wrap_key.h"

#include <string>

#include "messenger_store/contact_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace {

std::string wrap_key_name(std::string_view contact_id, std::string_view device_id) {
  std::string key(messenger_store::kPeerWrapPrefix);
  key.append(contact_id).append(":").append(device_id);
  return key;
}

}  // namespace

std::optional<messenger_crypto::envelope_wrap::WrapPublicKey> peer_wrap_key(
    messenger_store::EncryptedDb& db, std::string_view contact_id, std::string_view device_id) {
  std::optional<base::Bytes> value =
      messenger_store::get_blob(db, wrap_key_name(contact_id, device_id));
  // An absent entry, the empty value that stands for no key, and a value of the wrong length all
  // read as no key.
  if (!value || value->size() != messenger_crypto::envelope_wrap::kKeySize) return std::nullopt;
  return messenger_crypto::envelope_wrap::WrapPublicKey(
      messenger_crypto::envelope_wrap::KeyView(value->data(), value->size()));
}

Result<void> put_peer_wrap_key(
    messenger_store::EncryptedDb& db, std::string_view contact_id,
    const std::optional<messenger_crypto::envelope_wrap::WrapPublicKey>& key) {
  // Without a key the view stays empty, and storing it overwrites a key kept earlier.
  base::ByteView value;
  if (key) value = key->bytes();
  TRY(messenger_store::put_blob(db, wrap_key_name(contact_id, kPrimaryDevice), value));
  return base::ok();
}

}  // namespace messenger_app::messaging
