/*
 * Answers the device id and the prekey header from the profile database and makes a new one when
 * the stored value cannot be used. A stored header is first checked against the stored account; if
 * it fails, the account is loaded or created, a publication is built from it, and both are stored
 * in one transaction. device_publication works on the account object it is given, so its caller
 * has to store that account afterwards.
 */
#include "messenger_app/multidevice/device_prekeys.h"

#include <optional>

#include "base/encoding.h"
#include "base/utf8.h"
#include "blake3/blake3.h"
#include "core_crypto/random.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/publication_rule.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/create_once.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::multidevice {
namespace {

using messaging::MessagingError;
using messenger_crypto::DeviceIdentity;

std::string new_device_id() {
  uint8_t random[8];
  core_crypto::random::generate_random_bytes(random);
  const blake3::Digest h = blake3::hash(random);
  return base::to_hex(base::ByteView(h.data(), 8));
}

// Whether `header` is a signed header with an envelope key whose identity is the stored
// "primary" account's.
messaging::Result<bool> usable_header(messenger_store::EncryptedDb& db, base::ByteView header) {
  auto bundle = messenger_crypto::PrekeyBundle::from_relay(header);
  // An unreadable header answers false and not an error, so the caller goes on to build a new one.
  if (!bundle || !bundle->envelope_key) return false;
  auto row = TRY(messenger_store::get_crypto_identity(db, messaging::kPrimarySlot));
  if (!row) return false;
  // A pickle that does not restore answers false too; the rebuild then loads the same account and
  // reports the Crypto error.
  auto account = DeviceIdentity::deserialize(row->private_blob.view());
  return account && account->public_key() == bundle->identity;
}

}  // namespace

std::string device_id(messenger_store::EncryptedDb& db) {
  auto stored = messenger_store::read_blob(db, kDeviceIdKey);
  // A failed read does not tell whether an id exists, and storing a new one could replace the id
  // already in use.
  if (!stored) return new_device_id();
  if (*stored && !(*stored)->empty() && base::valid_utf8(base::as_text(**stored))) {
    return std::string(base::as_text(**stored));
  }
  std::string id = new_device_id();
  (void)messenger_store::put_blob(db, kDeviceIdKey, base::as_bytes(id));
  return id;
}

messaging::Result<messenger_crypto::PrekeyPublication> device_publication(
    messenger_store::EncryptedDb& db, DeviceIdentity& identity, size_t one_time_count) {
  const uint32_t generation = messaging::identity_generation(db);
  auto built = [&] {
    // Keeping the current signed prekey lets a rebuilt header name the one that was published
    // before.
    if (auto current = messaging::current_signed_prekey(db, identity)) {
      return identity.build_publication_keeping_signed_prekey(std::move(*current), one_time_count,
                                                              generation);
    }
    return identity.build_publication(one_time_count, generation);
  }();
  if (!built) return base::fail(MessagingError::Kind::Crypto);
  messenger_crypto::PrekeyPublication publication = std::move(built).value();
  TRY(messaging::attach_own_wrap_key(db, identity, messaging::kPrimarySlot, publication));
  return publication;
}

messaging::Result<base::Bytes> self_prekey_header(messenger_store::EncryptedDb& db) {
  std::optional<base::Bytes> stored = TRY(messenger_store::read_blob(db, kSelfPrekeyHeaderKey));
  if (stored && !stored->empty() && TRY(usable_header(db, *stored))) return std::move(*stored);

  // Inside a caller's transaction the account and header written below vanish together if the
  // caller rolls back.
  messenger_store::JoinedTransaction tx = TRY(messenger_store::JoinedTransaction::begin(db));
  DeviceIdentity account = TRY(messaging::load_or_create_own_account(db, messaging::kPrimarySlot));
  messenger_crypto::PrekeyPublication publication = TRY(device_publication(db, account, 0));
  base::Bytes header = publication.header_blob();
  // Stored only after the build, so the saved account holds the secrets behind the header.
  TRY(messaging::store_own_account(db, messaging::kPrimarySlot, account));
  // The header is rebuilt from the stored account whenever it is missing.
  (void)messenger_store::put_blob(db, kSelfPrekeyHeaderKey, header);
  TRY(tx.commit());
  return header;
}

}  // namespace messenger_app::multidevice
