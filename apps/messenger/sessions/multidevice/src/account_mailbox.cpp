/*
 * Both mailbox names come from the one stored blinding key and differ only in label and prefix, so
 * a profile gets the same two names on every call. The labelled key is hashed once more before it
 * is shortened, so the name shows no bytes of the derived key itself.
 */
#include "messenger_app/multidevice/account_mailbox.h"

#include "base/encoding.h"
#include "messenger_app/messaging/blinding_key.h"

namespace messenger_app::multidevice {

namespace {

messaging::Result<std::string> mailbox_of(messenger_store::EncryptedDb& db, std::string_view label,
                                          std::string_view prefix) {
  messaging::BlindingKey blinding = TRY(messaging::load_or_create_blinding_key(db));
  blake3::Digest k = kdf(label, blinding.view());
  blake3::Digest h = blake3::hash(k);
  // k comes straight from the blinding key, so it is cleared once h exists.
  base::wipe(k.data(), k.size());
  return std::string(prefix) + base::to_hex(base::ByteView(h.data(), 8));
}

}  // namespace

blake3::Digest kdf(std::string_view label, std::span<const uint8_t, 32> key) {
  return blake3::Hasher().update(base::as_bytes(label)).update(key).finalize();
}

messaging::Result<std::string> account_mailbox(messenger_store::EncryptedDb& db) {
  return mailbox_of(db, "tavrin-msg:account-mailbox:v1", "mb-");
}

messaging::Result<std::string> account_request_mailbox(messenger_store::EncryptedDb& db) {
  return mailbox_of(db, "tavrin-msg:request-mailbox:v1", "mb-req-");
}

}  // namespace messenger_app::multidevice
